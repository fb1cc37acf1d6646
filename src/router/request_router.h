// `mux`: the request router. Every HTTP request goes to exactly one handler: WebSocket upgrades
// (whatever their path) to the handshake and the console session, "/" to the controller list
// page, "/controllers.json" to the list's JSON, paths under "/embed/" to the embedded folder,
// "/metrics" and the records paths to their pages when the service offers them, every other path
// to the root directory on disk. Only the Upgrade header and the decoded path
// count; the method plays no part.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "http/http_server.h"
#include "websocket/websocket_connection.h"

namespace velmo {

// Answers "/" or "/controllers.json"; returns whether the connection may carry another request.
using PageHandler = HttpHandler;
// Runs a console session on a WebSocket connection whose handshake succeeded, for the request
// that asked for it (who asked, and who they proved to be); the router closes the connection
// when it returns. The context's stream and buffer have been handed to the connection.
using ConsoleHandler =
    std::function<boost::asio::awaitable<void>(WebSocketConnection&, const RequestContext&)>;

// Whether a request may open a console session (its principal's roles); one that may not gets
// "403 Forbidden" instead of a handshake.
using ConsoleAccess = std::function<bool(const RequestContext&)>;

// The records' routes: "/records" and paths under "/records/" go to `page`, and WebSocket
// upgrades under kWatchPathPrefix to `watch` (a read-only view of a running session, the record's
// name the rest of the path; through the same handshake as a console's, and on the server's
// low-priority loop when the connection can move there), for requests `mayRead`
// lets in; the others get "403 Forbidden". Without `page` those paths are what they always were:
// files, and console upgrades.
struct RecordsRoutes {
    PageHandler page;
    ConsoleHandler watch;
    ConsoleAccess mayRead;
};

// The router over the root directory `rootDir`, sending "/" to `frontPage`, "/controllers.json"
// to `controllerList` and WebSocket sessions to `console` when `mayOpenConsole` lets them (none:
// every request may); a handshake's Host may name `trustedHosts` besides addresses and
// "localhost" (see checkWsHost). With `scrapePage`, "/metrics" goes to it; without, that path is
// a file like any other; likewise the records paths with and without `records.page`. The result
// may be called from every connection's task at once; it shares only values fixed at
// construction.
HttpHandler mux(std::string rootDir, PageHandler frontPage, PageHandler controllerList,
                ConsoleHandler console, std::vector<std::string> trustedHosts,
                ConsoleAccess mayOpenConsole = {}, PageHandler scrapePage = {},
                RecordsRoutes records = {});

}  // namespace velmo
