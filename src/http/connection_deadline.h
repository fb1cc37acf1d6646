// The time limit of an HTTP connection's current wait (the TLS handshake, a request head, the
// wait for the next request, a refusal's drain), kept by one timer per connection.
//
// A race of each read against a timer costs a timer set and cancelled, and a second operation,
// on every request. Here moving the deadline only stores a time: the timer is armed at most
// `step` ahead, and when it fires before the deadline it is armed again. So a deadline no
// earlier than `step` from when it is set (the head limit, when `step` is that limit) never
// re-arms the timer; an earlier one re-arms it once.
//
// When the deadline passes, the connection's pending operations are cancelled
// (operation_aborted); passed() then tells the wait's owner that the time ran out. No deadline
// is kept while none is set (clear(), e.g. while a handler has the connection). All calls run
// on the stream's executor. The stream must outlive the deadline object.
#pragma once

#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <memory>

#include "http/http_stream.h"

namespace velmo {

class ConnectionDeadline {
  public:
    using Clock = boost::asio::steady_timer::clock_type;

    ConnectionDeadline(HttpStream& stream, Clock::duration step);
    ConnectionDeadline(const ConnectionDeadline&) = delete;
    ConnectionDeadline& operator=(const ConnectionDeadline&) = delete;
    ~ConnectionDeadline();

    // The current wait must end by `deadline`; passed() is false again.
    void set(Clock::time_point deadline);
    // No limit until the next set().
    void clear();
    // True once the deadline set last has passed and the waits were cancelled.
    bool passed() const;

  private:
    struct State;
    static void arm(const std::shared_ptr<State>& state, Clock::time_point at);

    // Shared with the timer's handler, which may run after this object is gone.
    std::shared_ptr<State> state_;
};

}  // namespace velmo
