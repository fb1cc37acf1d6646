#include "router/route.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace velmo {
namespace {

struct RouteCase {
    std::optional<std::string_view> upgrade;
    std::string_view path;
    Route expected;
};

TEST(ChooseRoute, FirstMatchingRuleDecides) {
    const RouteCase cases[] = {
        // An exact "websocket" upgrade wins whatever the path.
        {"websocket", "/K1/", Route::WebSocket},
        {"websocket", "/", Route::WebSocket},
        {"websocket", "/embed/frontPage.css", Route::WebSocket},
        // Other spellings, or a list, are plain requests routed by path.
        {"WebSocket", "/K1/", Route::Disk},
        {"websocket, h2c", "/", Route::FrontPage},
        {" websocket", "/", Route::FrontPage},
        {"", "/embed/x", Route::Embedded},
        // The list page is the one-byte path only.
        {std::nullopt, "/", Route::FrontPage},
        {std::nullopt, "", Route::Disk},
        {std::nullopt, "//", Route::Disk},
        {std::nullopt, "/index.html", Route::Disk},
        // The controller list's JSON: that path only, exactly.
        {std::nullopt, "/controllers.json", Route::ControllerList},
        {"websocket, h2c", "/controllers.json", Route::ControllerList},
        {"websocket", "/controllers.json", Route::WebSocket},
        {std::nullopt, "/controllers.json/", Route::Disk},
        {std::nullopt, "/Controllers.json", Route::Disk},
        {std::nullopt, "/K1/controllers.json", Route::Disk},
        // The embedded folder: "/embed/" and below; "/embed" alone is a disk path.
        {std::nullopt, "/embed/", Route::Embedded},
        {std::nullopt, "/embed/frontPage.css", Route::Embedded},
        {std::nullopt, "/embed/../K1/x.js", Route::Embedded},
        {std::nullopt, "/embed", Route::Disk},
        {std::nullopt, "/Embed/frontPage.css", Route::Disk},
        {std::nullopt, "/embedded/x", Route::Disk},
        {std::nullopt, "/K1/", Route::Disk},
    };
    for (const RouteCase& c : cases) {
        SCOPED_TRACE(std::string(c.upgrade.value_or("(absent)")) + " " + std::string(c.path));
        EXPECT_EQ(chooseRoute(c.upgrade, c.path), c.expected);
    }
}

// A route the service may or may not offer, for a request.
struct OfferedCase {
    std::optional<std::string_view> upgrade;
    std::string_view path;
    bool offered;
    Route expected;
};

TEST(ChooseRoute, MetricsOnlyWhenOfferedAndOnlyItsOwnPath) {
    const OfferedCase cases[] = {
        {std::nullopt, "/metrics", true, Route::Metrics},
        {std::nullopt, "/metrics", false, Route::Disk},  // a file of that name, as before
        {std::nullopt, "/metrics/", true, Route::Disk},
        {std::nullopt, "/Metrics", true, Route::Disk},
        {std::nullopt, "/metrics.txt", true, Route::Disk},
        {std::nullopt, "/embed/metrics", true, Route::Embedded},
        {"websocket", "/metrics", true, Route::WebSocket},
        {std::nullopt, "/", true, Route::FrontPage},
    };
    for (const OfferedCase& c : cases) {
        SCOPED_TRACE(std::string(c.path) + (c.offered ? " offered" : " not offered"));
        EXPECT_EQ(chooseRoute(c.upgrade, c.path, c.offered), c.expected);
    }
}

TEST(ChooseRoute, RecordsAndWatchingOnlyWhenOfferedAndOnlyUnderTheirPaths) {
    const OfferedCase cases[] = {
        {std::nullopt, "/records", true, Route::Records},
        {std::nullopt, "/records/", true, Route::Records},
        {std::nullopt, "/records/20261216-134501-192.0.2.10-from-192.0.2.50.cast", true,
         Route::Records},
        {std::nullopt, "/records/../K1/", true, Route::Records},  // the handler answers 404
        {std::nullopt, "/records", false, Route::Disk},           // a file path, as before
        {std::nullopt, "/records/", false, Route::Disk},
        {std::nullopt, "/recordsx", true, Route::Disk},
        {std::nullopt, "/Records/", true, Route::Disk},
        {std::nullopt, "/K1/records/", true, Route::Disk},
        {std::nullopt, "/embed/records/", true, Route::Embedded},
        {std::nullopt, "/metrics", true, Route::Disk},  // offering records does not offer metrics
        // Upgrades are the console's, but those under the watch path when records are offered.
        {"websocket", "/records/watch/20261216-134501-a-from-b.cast", true, Route::Watch},
        {"websocket", "/records/watch/", true, Route::Watch},  // no record: the handler says so
        {"websocket", "/records/watch/x.cast", false, Route::WebSocket},  // a console, as before
        {"websocket", "/records/watch", true, Route::WebSocket},
        {"websocket", "/records/", true, Route::WebSocket},
        {"websocket", "/Records/watch/x.cast", true, Route::WebSocket},
        {"WebSocket", "/records/watch/x.cast", true, Route::Records},
    };
    for (const OfferedCase& c : cases) {
        SCOPED_TRACE(std::string(c.path) + (c.offered ? " offered" : " not offered"));
        EXPECT_EQ(chooseRoute(c.upgrade, c.path, false, c.offered), c.expected);
    }
}

}  // namespace
}  // namespace velmo
