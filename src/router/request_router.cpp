/*
 * Sends a request to one of several handlers and carries out the WebSocket handshake for those
 * that become sessions. The target is parsed first, chooseRoute picks the route from the Upgrade
 * header and the path, and the stream is told which metrics label applies before anything is
 * answered. Plain pages return their handler's verdict on reusing the connection. Upgrades always
 * return false, because the stream has been handed to the session or the handshake was refused.
 * Optional routes are represented by null pointers, and chooseRoute is told which ones exist.
 */
#include "router/request_router.h"

#include <boost/asio.hpp>
#include <boost/beast/http.hpp>
#include <memory>

#include "files/disk_source.h"
#include "files/embedded_source.h"
#include "files/static_handler.h"
#include "http/forbidden.h"
#include "http/request_fields.h"
#include "http/response_head.h"
#include "http/url_path.h"
#include "http/write_all.h"
#include "metrics/service_metrics.h"
#include "router/route.h"
#include "websocket/websocket_connection.h"
#include "websocket/ws_handshake.h"
#include "websocket/ws_request_fields.h"

namespace velmo {
namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;

namespace {

// Runs the opening handshake; on success the connection becomes the console session's. With
// `runOn`, the connection moves to that executor's loop, when it can, and the session runs there
// while this task waits for it.
asio::awaitable<void> upgradeToWebSocket(RequestContext& context, const ConsoleHandler& console,
                                         const std::vector<std::string>& trustedHosts,
                                         const asio::any_io_executor& runOn = {}) {
    HttpStream& stream = context.stream;
    boost::beast::flat_buffer& buffer = context.buffer;
    WsHandshakeRequest handshake = handshakeRequestOf(context.request);
    // Whether the connection is encrypted is known to the stream, not to the request's fields, so
    // it is filled in separately before the checks.
    handshake.secure = stream.secure();
    WsHandshakeResult result = checkWsHandshake(handshake);
    if (std::holds_alternative<WsAccept>(result)) {
        // The host is checked only for a handshake that is otherwise valid, so a malformed one
        // keeps its own refusal. Either refusal leaves through the single exit below.
        if (auto refusal = checkWsHost(handshake, trustedHosts)) result = std::move(*refusal);
    }
    if (const auto* refusal = std::get_if<WsRefusal>(&result)) {
        metrics::serviceMetrics().answered(metrics::HttpRoute::console, refusal->status);
        co_await writeAll(stream, asio::buffer(refusal->response));
        co_return;
    }
    const auto& accept = std::get<WsAccept>(result);
    // Counted before the write, so an accepted handshake is in the metrics even if the client has
    // already gone. A true result from writeAll means the write failed, and no session starts.
    metrics::serviceMetrics().answered(metrics::HttpRoute::console, 101);
    if (co_await writeAll(stream, asio::buffer(accept.response))) co_return;

    // The move must happen while `stream` still owns the connection, hence before it is moved into
    // `ws`. An empty `runOn` is false and skips the attempt; if the move fails, the session runs
    // on the present loop.
    const bool moved = runOn && stream.moveTo(runOn);
    // A client may send its first frames right behind the request, and those bytes are already in
    // the buffer. This view points into it, so the buffer must not be emptied until `ws` has been
    // constructed.
    const auto leftover = buffer.data();
    WebSocketConnection ws(
        std::move(stream), std::string(handshake.target),
        std::string_view(static_cast<const char*>(leftover.data()), leftover.size()));
    // A session may stay open for hours: the request and the read buffer are not kept for it.
    buffer.consume(buffer.size());
    buffer.shrink_to_fit();
    // From here on the console handler sees an empty request; the target was copied into `ws`
    // beforehand.
    context.request = HttpRequest{};
    if (moved) {
        // Awaiting the spawned task keeps this frame suspended, and with it `ws` and the caller's
        // context, which the session uses by reference from the other loop.
        co_await asio::co_spawn(runOn, console(ws, context), asio::use_awaitable);
    } else {
        co_await console(ws, context);
    }
    ws.abort();
}

// What the metrics count a route's answers under.
metrics::HttpRoute routeLabel(Route route) {
    // Both upgrade routes share the console label because upgradeToWebSocket counts its answers
    // under it. There is no default case, so compilers can warn when a new Route lacks a label.
    switch (route) {
        case Route::WebSocket:
        case Route::Watch:
            return metrics::HttpRoute::console;
        case Route::FrontPage:
        case Route::ControllerList:
            return metrics::HttpRoute::list;
        case Route::Embedded:
            return metrics::HttpRoute::embedded;
        case Route::Disk:
            return metrics::HttpRoute::files;
        case Route::Metrics:
            return metrics::HttpRoute::metrics;
        case Route::Records:
            return metrics::HttpRoute::records;
    }
    return metrics::HttpRoute::none;
}

}  // namespace

HttpHandler mux(std::string rootDir, PageHandler frontPage, PageHandler controllerList,
                ConsoleHandler console, std::vector<std::string> trustedHosts,
                ConsoleAccess mayOpenConsole, PageHandler scrapePage, RecordsRoutes records) {
    // What the handler needs sits behind pointers to const, so copying the handler copies pointers
    // and concurrent tasks read the same objects.
    auto disk = std::make_shared<const DiskSource>(std::move(rootDir));
    auto embedded = std::make_shared<const EmbeddedSource>();
    auto page = std::make_shared<const PageHandler>(std::move(frontPage));
    auto list = std::make_shared<const PageHandler>(std::move(controllerList));
    auto session = std::make_shared<const ConsoleHandler>(std::move(console));
    auto trusted = std::make_shared<const std::vector<std::string>>(std::move(trustedHosts));
    auto consoleAccess = std::make_shared<const ConsoleAccess>(std::move(mayOpenConsole));
    // Null means the page is not offered. The Metrics, Records and Watch cases below use these
    // pointers without testing them, so chooseRoute must not pick those routes when its flags are
    // false.
    auto scrape = scrapePage ? std::make_shared<const PageHandler>(std::move(scrapePage)) : nullptr;
    auto recordsRoutes =
        records.page ? std::make_shared<const RecordsRoutes>(std::move(records)) : nullptr;
    return [disk, embedded, page, list, session, trusted, consoleAccess, scrape,
            recordsRoutes](RequestContext& context) -> asio::awaitable<bool> {
        const HttpRequest& request = context.request;
        const auto target =
            parseRequestTarget(std::string_view(request.target().data(), request.target().size()));
        if (!target) {
            // No path means no route, so this is counted under `none`, and the connection ends
            // after the answer.
            metrics::serviceMetrics().answered(metrics::HttpRoute::none, 400);
            const std::string answer = closingAnswer(400, context.stream.secure());
            co_await writeAll(context.stream, asio::buffer(answer));
            co_return false;
        }
        const Route route = chooseRoute(firstValue(request, http::field::upgrade), target->path,
                                        scrape != nullptr, recordsRoutes != nullptr);
        // Set before the switch so that a 403 from an access check is counted under the route that
        // was asked for.
        context.stream.countAs(routeLabel(route));
        switch (route) {
            case Route::WebSocket:
                // An empty access function converts to false, so the check is skipped and every
                // request may open a console.
                if (*consoleAccess && !(*consoleAccess)(context)) {
                    co_return co_await answerForbidden(context, target->path);
                }
                co_await upgradeToWebSocket(context, *session, *trusted);
                co_return false;
            case Route::FrontPage:
                co_return co_await (*page)(context);
            case Route::ControllerList:
                co_return co_await (*list)(context);
            case Route::Embedded:
                co_return co_await serveStatic(context, *embedded, *target);
            case Route::Disk:
                co_return co_await serveStatic(context, *disk, *target);
            case Route::Metrics:
                co_return co_await (*scrape)(context);
            case Route::Records:
                if (recordsRoutes->mayRead && !recordsRoutes->mayRead(context)) {
                    co_return co_await answerForbidden(context, target->path);
                }
                co_return co_await recordsRoutes->page(context);
            case Route::Watch:
                // Watching is governed by the right to read records, not by console access.
                // `watch` is called without a test for being set, so it must be supplied whenever
                // `page` is.
                if (recordsRoutes->mayRead && !recordsRoutes->mayRead(context)) {
                    co_return co_await answerForbidden(context, target->path);
                }
                // The background executor is what asks for the move to another loop; console
                // sessions above pass none and stay where they are.
                co_await upgradeToWebSocket(context, recordsRoutes->watch, *trusted,
                                            context.background);
                co_return false;
        }
        co_return false;
    };
}

}  // namespace velmo
