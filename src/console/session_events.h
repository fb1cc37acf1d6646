// What the tasks of a console session hand to its loop. All of it travels on one unbuffered
// channel, so the loop takes events one at a time and a value taken is never dropped: a sender
// waits until the loop takes its event, and does not read its connection meanwhile.
#pragma once

#include <boost/asio/experimental/channel.hpp>
#include <cstdint>
#include <string>
#include <variant>

namespace velmo {

struct BrowserChunk {
    std::string bytes;  // 1 to 1024 bytes of message payload
};
struct TelnetChunk {
    std::string bytes;  // console text to relay
};
struct ReaderDone {};   // a reader's read failed; it has logged why
struct TimerExpired {
    std::uint64_t arming;  // which arming of the session timer expired
};

using SessionEvent = std::variant<BrowserChunk, TelnetChunk, ReaderDone, TimerExpired>;

// Closed by the loop when the session ends: every pending and later send then fails at once, so
// no task is left waiting for a loop that is gone.
using SessionEvents =
    boost::asio::experimental::channel<void(boost::system::error_code, SessionEvent)>;

}  // namespace velmo
