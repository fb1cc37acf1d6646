/*
 * One timer enforces a movable deadline: set() stores the time and re-arms only when the timer
 * would fire too late, and the wait's handler re-arms itself until the deadline is reached, then
 * cancels the socket's operations. The handler shares the state, so it can outlive the owner.
 */
#include "http/connection_deadline.h"

#include <algorithm>

namespace velmo {

struct ConnectionDeadline::State {
    State(HttpStream& s, Clock::duration longest)
        : stream(&s), step(longest), timer(s.get_executor()) {}

    HttpStream* stream;  // null once the owner is gone
    const Clock::duration step;
    boost::asio::steady_timer timer;
    Clock::time_point deadline = Clock::time_point::max();
    Clock::time_point armedAt = Clock::time_point::max();  // max: not armed
    bool passed = false;
};

ConnectionDeadline::ConnectionDeadline(HttpStream& stream, Clock::duration step)
    : state_(std::make_shared<State>(stream, step)) {}

ConnectionDeadline::~ConnectionDeadline() {
    // cancel() does not stop a handler already queued with success; the null pointer keeps that
    // one off the stream.
    state_->stream = nullptr;
    state_->timer.cancel();
}

void ConnectionDeadline::set(Clock::time_point deadline) {
    state_->deadline = deadline;
    state_->passed = false;
    // With the timer due in 20 s, a deadline 60 s away leaves it alone, while one 2 s away re-arms
    // it.
    if (deadline < state_->armedAt) arm(state_, deadline);
}

void ConnectionDeadline::clear() {
    // The timer is left running; when it fires it finds no deadline and goes idle.
    state_->deadline = Clock::time_point::max();
    state_->passed = false;
}

bool ConnectionDeadline::passed() const {
    return state_->passed;
}

void ConnectionDeadline::arm(const std::shared_ptr<State>& state, Clock::time_point at) {
    state->armedAt = std::min(at, Clock::now() + state->step);
    state->timer.expires_at(state->armedAt);
    state->timer.async_wait([state](const boost::system::error_code& ec) {
        // Cancelled: re-armed earlier (that wait is the live one), or the owner is gone.
        if (ec || state->stream == nullptr) return;
        state->armedAt = Clock::time_point::max();
        if (state->deadline == Clock::time_point::max()) return;
        if (Clock::now() < state->deadline) return arm(state, state->deadline);
        state->passed = true;
        boost::system::error_code ignored;
        state->stream->socket().cancel(ignored);
    });
}

}  // namespace velmo
