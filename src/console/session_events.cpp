/*
 * Moves an event into a session's channel, suspending until the send completes, and reports
 * failure as false instead of an exception.
 */
#include "console/session_events.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace velmo {

boost::asio::awaitable<bool> handOver(SessionEvents& events, SessionEvent& event) {
    auto [ec] = co_await events.async_send(boost::system::error_code{}, std::move(event),
                                           boost::asio::as_tuple(boost::asio::use_awaitable));
    co_return !ec;
}

}  // namespace velmo
