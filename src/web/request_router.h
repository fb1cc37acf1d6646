// `mux`: the request router. Every HTTP request goes to exactly one handler: WebSocket upgrades
// (whatever their path) to the handshake and the console session, "/" to the controller list
// page, paths under "/embed/" to the embedded folder, every other path to the root directory on
// disk. Only the Upgrade header and the decoded path count; the method plays no part.
#pragma once

#include <string>

#include "console/console_settings.h"
#include "web/http_server.h"

namespace velmo {

// The router over the root directory `rootDir`, handing WebSocket sessions `console`. The result
// may be called from every connection's task at once; it shares only values fixed at
// construction.
HttpHandler mux(std::string rootDir, ConsoleSettings console);

}  // namespace velmo
