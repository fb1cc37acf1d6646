#include "console/ws_reader.h"

#include <array>
#include <boost/asio.hpp>

#include "common/logger.h"

namespace velmo {
namespace asio = boost::asio;

asio::awaitable<void> wsReader(WebSocketConnection& ws, SessionEvents& events) {
    std::array<char, 1024> buffer;
    for (;;) {
        auto [ec, n] = co_await ws.readSome(buffer);
        if (ec) {
            logLine(ws.readErrorText(ec));
            SessionEvent done = ReaderDone{};
            co_await handOver(events, done);
            co_return;
        }
        SessionEvent chunk = BrowserChunk{std::string(buffer.data(), n)};
        if (!co_await handOver(events, chunk)) co_return;  // the session has ended
    }
}

}  // namespace velmo
