#include "console/ws_reader.h"

#include <array>
#include <boost/asio.hpp>

#include "common/logger.h"

namespace velmo {
namespace asio = boost::asio;

asio::awaitable<void> wsReader(WebSocketConnection& ws, SessionEvents& events) {
    constexpr auto useTuple = asio::as_tuple(asio::use_awaitable);
    std::array<char, 1024> buffer;
    for (;;) {
        auto [ec, n] = co_await ws.readSome(buffer);
        if (ec) {
            logLine(ws.readErrorText(ec));
            SessionEvent done = ReaderDone{};
            co_await events.async_send(boost::system::error_code{}, std::move(done), useTuple);
            co_return;
        }
        // Named, not a temporary inside the co_await: GCC 12 mishandles the lifetime of such
        // temporaries in coroutines.
        SessionEvent chunk = BrowserChunk{std::string(buffer.data(), n)};
        auto [sendError] =
            co_await events.async_send(boost::system::error_code{}, std::move(chunk), useTuple);
        if (sendError) co_return;  // the session has ended
    }
}

}  // namespace velmo
