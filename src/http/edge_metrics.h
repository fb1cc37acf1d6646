// What the HTTP server counts at the edge: connections, TLS handshakes, refusals before any
// handler sees a request. Each call is a relaxed atomic add (metrics/registry.h).
#pragma once

#include "metrics/service_metrics.h"

namespace velmo {

inline void countConnectionOpened() noexcept {
    auto& m = metrics::serviceMetrics();
    m.connectionsAccepted.add();
    m.connectionsOpen.add(1);
}

inline void countConnectionClosed() noexcept {
    metrics::serviceMetrics().connectionsOpen.add(-1);
}

inline void countTlsHandshakeFailed() noexcept {
    metrics::serviceMetrics().tlsHandshakesFailed.add();
}

inline void countEdgeRefusal(metrics::EdgeRefusal kind) noexcept {
    metrics::serviceMetrics().refused(kind).add();
}

// A request refused by the request reader, by the status it was answered with.
inline void countRequestRefused(int status) noexcept {
    switch (status) {
        case 413:
            return countEdgeRefusal(metrics::EdgeRefusal::bodyTooLarge);
        case 414:
            return countEdgeRefusal(metrics::EdgeRefusal::uriTooLong);
        case 400:
            return countEdgeRefusal(metrics::EdgeRefusal::badRequest);
        case 431:
            return countEdgeRefusal(metrics::EdgeRefusal::headerFieldsTooLarge);
        default:
            return;
    }
}

}  // namespace velmo
