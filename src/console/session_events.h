// What the tasks of a console session hand to its loop. All of it travels on one unbuffered
// channel, so the loop takes events one at a time and a value taken is never dropped: a sender
// waits until the loop takes its event, and does not read its connection meanwhile.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace velmo {

struct BrowserChunk {
    std::string bytes;  // 1 to 1024 bytes of message payload
};
struct TelnetChunk {
    std::vector<std::string> reads;  // console text to relay, read by read: one frame each
};
struct ReaderDone {};  // a reader's read failed; it has logged why
struct TimerExpired {
    std::uint64_t arming;  // which arming of the session timer expired
};

using SessionEvent = std::variant<BrowserChunk, TelnetChunk, ReaderDone, TimerExpired>;

// Cancelled and closed by the session when it ends: every pending and later send then fails at
// once, so no task is left waiting for a loop that is gone.
using SessionEvents =
    boost::asio::experimental::channel<void(boost::system::error_code, SessionEvent)>;

// Hands `event` (moved from) to the session loop, waiting until the loop takes it. Returns false
// when the session has ended (the channel is closed): the caller then stops.
//
// The event is taken by reference and callers pass a named variable: GCC 12 keeps temporaries
// and by-value arguments of a co_await expression outside the coroutine frame and destroys them
// after resumption.
boost::asio::awaitable<bool> handOver(SessionEvents& events, SessionEvent& event);

}  // namespace velmo
