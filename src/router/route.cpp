#include "router/route.h"

namespace velmo {

Route chooseRoute(std::optional<std::string_view> upgradeFirstValue, std::string_view decodedPath,
                  bool metrics, bool records) {
    // Only the exact lower-case token counts: "WebSocket" or a list of protocols is served as a
    // plain request by its path.
    if (upgradeFirstValue == "websocket") {
        return records && decodedPath.starts_with(kWatchPathPrefix) ? Route::Watch
                                                                    : Route::WebSocket;
    }
    if (decodedPath == "/") return Route::FrontPage;
    if (decodedPath == "/controllers.json") return Route::ControllerList;
    if (decodedPath.starts_with("/embed/")) return Route::Embedded;
    if (metrics && decodedPath == "/metrics") return Route::Metrics;
    if (records && (decodedPath == "/records" || decodedPath.starts_with("/records/"))) {
        return Route::Records;
    }
    return Route::Disk;
}

}  // namespace velmo
