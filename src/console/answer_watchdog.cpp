#include "console/answer_watchdog.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>

#include "common/use_tuple.h"
#include "metrics/service_metrics.h"

namespace velmo {
namespace asio = boost::asio;

namespace {
constexpr std::chrono::seconds kAnswerTimeout{5};
}  // namespace

AnswerWatchdog::AnswerWatchdog(asio::any_io_executor executor)
    : timer_(std::move(executor), kStopped) {}

void AnswerWatchdog::browserInput() {
    if (deadline_ != kStopped) return;
    deadline_ = Clock::now() + kAnswerTimeout;
    // A wait set for the far future (idle) is woken; one set for an older, earlier deadline
    // wakes by itself and moves on to this one.
    if (timer_.expiry() > deadline_) timer_.expires_at(deadline_);
}

void AnswerWatchdog::consoleText() {
    deadline_ = kStopped;
}

asio::awaitable<void> AnswerWatchdog::expiry() {
    for (;;) {
        co_await timer_.async_wait(kUseTuple);
        const auto state = co_await asio::this_coro::cancellation_state;
        if (state.cancelled() != asio::cancellation_type::none) co_return;
        if (deadline_ <= Clock::now()) {
            metrics::serviceMetrics().answerTimeouts.add();
            co_return;
        }
        // Woken early (the deadline moved) or stopped: wait for the deadline as it is now.
        timer_.expires_at(deadline_);
    }
}

}  // namespace velmo
