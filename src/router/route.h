// Which handler answers an HTTP request. Only two things of the request count: the first value
// of its "Upgrade" header and its percent-decoded URL path; the method plays no part.
#pragma once

#include <optional>
#include <string_view>

namespace velmo {

enum class Route {
    WebSocket,       // the WebSocket handshake, then the console session
    FrontPage,       // the controller list page
    ControllerList,  // the controller list as JSON
    Embedded,        // the files carried inside the executable
    Disk,            // the files of the install folder
    Metrics,         // the metrics scrape (only when the service offers it)
    Records,         // the session records page and downloads (only when the service offers it)
    Watch,           // the WebSocket handshake, then a read-only view of a running session
};

// First match wins: an Upgrade value of exactly "websocket" (case and all) on a path beginning
// with "/records/watch/" when `records` (the service offers its records, and watching them);
// that Upgrade value whatever the path; the path "/"; the path "/controllers.json"; a path
// beginning with "/embed/"; the path "/metrics" when `metrics` (the service offers a scrape);
// the path "/records" and paths beginning with "/records/" when `records`; every other path.
Route chooseRoute(std::optional<std::string_view> upgradeFirstValue, std::string_view decodedPath,
                  bool metrics = false, bool records = false);

// Where a watch request names the record it watches: the path after it.
inline constexpr std::string_view kWatchPathPrefix = "/records/watch/";

}  // namespace velmo
