#include "console/ws_reader.h"

#include <boost/asio.hpp>

#include "common/logger.h"

namespace velmo {
namespace asio = boost::asio;

namespace {
constexpr std::size_t kReadSize = 1024;  // payload bytes a read hands on at most
}  // namespace

asio::awaitable<void> wsReader(WebSocketConnection& ws, TelnetConnection& telnet,
                               AnswerWatchdog& watchdog) {
    for (;;) {
        std::string bytes;  // made per read: a session waiting for input holds no buffer
        auto [ec, n] = co_await ws.readSome(bytes, kReadSize);
        if (ec) {
            logLine(ws.readErrorText(ec));
            co_return;
        }
        // The 5 seconds start before the write: a controller that does not read cannot hold
        // them off.
        watchdog.browserInput();
        co_await telnet.write(bytes);
    }
}

}  // namespace velmo
