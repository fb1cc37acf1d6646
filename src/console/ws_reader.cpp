#include "console/ws_reader.h"

#include <boost/asio.hpp>
#include <string>
#include <tuple>

#include "common/logger.h"
#include "console/console_metrics.h"
#include "console/relay_sizes.h"

namespace velmo {
namespace asio = boost::asio;

using relay::kGatherSize;
using relay::kReadSize;
using relay::kTurnSize;

asio::awaitable<void> wsReader(WebSocketConnection& ws, TelnetConnection& telnet,
                               AnswerWatchdog& watchdog, SessionRecord* record) {
    std::size_t sinceTurn = 0;
    for (;;) {
        std::string bytes;  // made per read: a session waiting for input holds no buffer
        auto [ec, n] = co_await ws.readSome(bytes, kReadSize);
        // Pieces that have arrived behind this one join its write, each of another frame: the
        // pieces of one frame go out in writes of their own.
        std::string piece;
        while (!ec && !ws.frameContinues() && ws.mayHaveArrived() && bytes.size() < kGatherSize) {
            std::tie(ec, n) = co_await ws.readArrived(piece, kReadSize);
            if (n == 0) break;
            bytes += piece;
        }
        if (!bytes.empty()) {
            // The 5 seconds start before the write: a controller that does not read cannot hold
            // them off.
            watchdog.browserInput();
            if (record) record->browserInput(bytes);
            countRelayed(metrics::RelayDirection::toController, bytes.size());
            co_await telnet.write(bytes);
        }
        if (ec) {
            logLine(ws.readErrorText(ec));
            co_return;
        }
        if ((sinceTurn += bytes.size()) >= kTurnSize) {
            sinceTurn = 0;
            co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        }
    }
}

}  // namespace velmo
