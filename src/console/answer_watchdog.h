// The 5-second rule of a console session: once the browser has sent input, the controller must
// answer it with console text within 5 seconds or the session ends.
//
// The browser-to-telnet direction starts the 5 seconds with the first browser chunk after the
// last console text; the telnet-to-browser direction stops them with every piece of console
// text. Both only move one deadline; the watchdog's own wait catches up with it.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

namespace velmo {

class AnswerWatchdog {
  public:
    // All calls, and the expiry() task, run on `executor`, the session's.
    explicit AnswerWatchdog(boost::asio::any_io_executor executor);

    // A browser chunk was taken: the 5 seconds start, unless they already run. Further chunks
    // do not extend them.
    void browserInput();

    // Console text was taken: the 5 seconds stop, whatever the text holds.
    void consoleText();

    // Returns once 5 seconds have passed since the start with no console text, or when the task
    // is cancelled. Until then a session without browser input costs no wake-ups.
    boost::asio::awaitable<void> expiry();

  private:
    using Clock = boost::asio::steady_timer::clock_type;
    static constexpr Clock::time_point kStopped = Clock::time_point::max();

    boost::asio::steady_timer timer_;  // expires at the deadline, or later; never earlier than due
    Clock::time_point deadline_ = kStopped;
};

}  // namespace velmo
