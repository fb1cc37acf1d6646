/*
 * Builds the handler that parses a request's target, picks a route and awaits the matching page,
 * file source or WebSocket session. Its result tells the server whether the connection can carry
 * another request: pages and files decide that themselves, while a bad target or an upgrade
 * attempt ends it. What the handler needs is created once in mux and shared read-only by all
 * requests.
 */
#include "web/request_router.h"

#include <boost/asio.hpp>
#include <boost/beast/http.hpp>
#include <memory>

#include "web/disk_source.h"
#include "web/embedded_source.h"
#include "web/request_fields.h"
#include "web/response_head.h"
#include "web/route.h"
#include "web/static_handler.h"
#include "web/url_path.h"
#include "web/websocket_connection.h"
#include "web/write_all.h"
#include "web/ws_handshake.h"

namespace velmo {
namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;

namespace {

// Runs the opening handshake; on success the connection becomes the console session's.
asio::awaitable<void> upgradeToWebSocket(HttpStream& stream, boost::beast::flat_buffer& buffer,
                                         HttpRequest& request, const ConsoleHandler& console,
                                         const std::vector<std::string>& trustedHosts) {
    WsHandshakeRequest handshake = handshakeRequestOf(request);
    // The request doesn't tell whether the connection is encrypted, so the stream supplies it,
    // before either check reads the structure.
    handshake.secure = stream.secure();
    WsHandshakeResult result = checkWsHandshake(handshake);
    if (std::holds_alternative<WsAccept>(result)) {
        // The host is checked only for a handshake that is otherwise acceptable. A refusal
        // replaces the acceptance in `result`, so both kinds of refusal leave through the one
        // branch below.
        if (auto refusal = checkWsHost(handshake, trustedHosts)) result = std::move(*refusal);
    }
    if (const auto* refusal = std::get_if<WsRefusal>(&result)) {
        co_await writeAll(stream, asio::buffer(refusal->response));
        co_return;
    }
    const auto& accept = std::get<WsAccept>(result);
    // writeAll yields an error code, which is true on failure: no session starts when the client
    // can't be told that it was accepted.
    if (co_await writeAll(stream, asio::buffer(accept.response))) co_return;

    // The client may send frames right behind its handshake, and the request's read may already
    // have taken them in. They are handed to the connection, as the socket won't deliver them
    // again.
    const auto leftover = buffer.data();
    WebSocketConnection ws(
        std::move(stream), std::string(handshake.target),
        std::string_view(static_cast<const char*>(leftover.data()), leftover.size()));
    // A session may stay open for hours: the request and the read buffer are not kept for it.
    buffer.consume(buffer.size());
    buffer.shrink_to_fit();
    // The views in `handshake` point into the request and are dead from here on; the target was
    // copied into a string for the connection above.
    request = HttpRequest{};
    co_await console(ws);
    ws.abort();
}

}  // namespace

HttpHandler mux(std::string rootDir, PageHandler frontPage, PageHandler controllerList,
                ConsoleHandler console, std::vector<std::string> trustedHosts) {
    auto disk = std::make_shared<const DiskSource>(std::move(rootDir));
    auto embedded = std::make_shared<const EmbeddedSource>();
    auto page = std::make_shared<const PageHandler>(std::move(frontPage));
    auto list = std::make_shared<const PageHandler>(std::move(controllerList));
    auto session = std::make_shared<const ConsoleHandler>(std::move(console));
    auto trusted = std::make_shared<const std::vector<std::string>>(std::move(trustedHosts));
    // A coroutine lambda's captures live in the lambda object, not in the coroutine's frame. The
    // returned handler must therefore outlive every call still in progress. Copies of it share the
    // same sources and settings through the pointers.
    return [disk, embedded, page, list, session, trusted](
               HttpStream& socket, boost::beast::flat_buffer& buffer,
               HttpRequest& request) -> asio::awaitable<bool> {
        const auto target =
            parseRequestTarget(std::string_view(request.target().data(), request.target().size()));
        if (!target) {
            const std::string answer = closingAnswer(400, socket.secure());
            co_await writeAll(socket, asio::buffer(answer));
            co_return false;
        }
        // The metrics and records arguments keep their default of false, so "/metrics" and
        // "/records" go to the disk like other paths.
        switch (chooseRoute(firstValue(request, http::field::upgrade), target->path)) {
            case Route::WebSocket:
                co_await upgradeToWebSocket(socket, buffer, request, *session, *trusted);
                // False also after a refusal; after an accepted session the stream has been moved
                // away and can't be read for another request.
                co_return false;
            case Route::FrontPage:
                co_return co_await (*page)(socket, request);
            case Route::ControllerList:
                co_return co_await (*list)(socket, request);
            case Route::Embedded:
                co_return co_await serveStatic(socket, request, *embedded, *target);
            case Route::Disk:
                co_return co_await serveStatic(socket, request, *disk, *target);
        }
        co_return false;
    };
}

}  // namespace velmo
