// What console sessions count: sessions, how telnet connections fail, bytes relayed.
#pragma once

#include <boost/asio/error.hpp>
#include <boost/system/error_code.hpp>

#include "metrics/service_metrics.h"

namespace velmo {

// The cause a failed telnet connect is counted under.
inline metrics::TelnetFailure telnetFailureOf(const boost::system::error_code& ec) {
    namespace e = boost::asio::error;
    // Error codes are compared one by one, so anything not matched below falls to `other`.
    if (ec == e::connection_refused) return metrics::TelnetFailure::refused;
    if (ec == e::timed_out) return metrics::TelnetFailure::timedOut;
    if (ec == e::host_unreachable || ec == e::network_unreachable) {
        return metrics::TelnetFailure::unreachable;
    }
    // A success code would end up here too, so call this only with an error in hand.
    return metrics::TelnetFailure::other;
}

// Being noexcept, this ends the process if the counter throws.
inline void countTelnetFailed(metrics::TelnetFailure cause) noexcept {
    metrics::serviceMetrics().telnetFailed(cause).add();
}

inline void countTelnetRefused() noexcept {
    metrics::serviceMetrics().telnetRefused.add();
}

// Adds the size of a piece rather than one per call, so a piece reported twice is counted twice.
inline void countRelayed(metrics::RelayDirection direction, std::size_t bytes) noexcept {
    metrics::serviceMetrics().bytesRelayed(direction).add(bytes);
}

inline void countSessionEnd(metrics::SessionEnd reason) noexcept {
    metrics::serviceMetrics().sessionsEnded(reason).add();
}

}  // namespace velmo
