#include "console/ws_reader.h"

#include <boost/asio.hpp>

#include "common/logger.h"

namespace velmo {
namespace asio = boost::asio;

namespace {
constexpr std::size_t kReadSize = 1024;  // payload bytes a read hands on at most
}  // namespace

asio::awaitable<void> wsReader(WebSocketConnection& ws, SessionEvents& events) {
    for (;;) {
        std::string bytes;
        auto [ec, n] = co_await ws.readSome(bytes, kReadSize);
        if (ec) {
            logLine(ws.readErrorText(ec));
            SessionEvent done = ReaderDone{};
            co_await handOver(events, done);
            co_return;
        }
        SessionEvent chunk = BrowserChunk{std::move(bytes)};
        if (!co_await handOver(events, chunk)) co_return;  // the session has ended
    }
}

}  // namespace velmo
