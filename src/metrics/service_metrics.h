// What the service counts, for a site's monitoring to scrape (GET /metrics, with VELMO_METRICS
// on). One process-wide set, made at first use; the I/O layers count through the references here
// and never look a metric up by name. Labels are small fixed sets: never an address, a user name
// or a serial.
//
// Counting goes on whether or not the endpoint is on: it is one relaxed atomic add.
#pragma once

#include <array>
#include <chrono>
#include <string>
#include <string_view>

#include "metrics/registry.h"

namespace velmo::metrics {

// What a request was routed to; `none` for answers given before a route was chosen (the account
// gate's 401, 429 and 503, a target that cannot be parsed).
enum class HttpRoute { none, list, embedded, files, console, metrics, records, count_ };
// Connections or requests refused at the edge, before any handler saw them.
enum class EdgeRefusal {
    headerFieldsTooLarge,  // 431
    uriTooLong,            // 414
    bodyTooLarge,          // 413
    timeLimit,             // the request head not whole in time
    notAllowedClient,      // VELMO_ALLOWED_CLIENTS
    tooManyConnections,    // the connection caps
    badRequest,            // 400: a head that does not parse
    count_
};
enum class LoginOutcome { accepted, refused, slowed, busy, count_ };
enum class SessionEnd { disconnected, timeout, panic, notConnected, count_ };
enum class TelnetFailure { lookup, refused, timedOut, unreachable, other, count_ };
enum class RelayDirection { toController, toBrowser, count_ };
enum class MacLookup { hit, miss, count_ };

template <class E>
constexpr std::size_t countOf = static_cast<std::size_t>(E::count_);
template <class E, class T>
using PerValue = std::array<T*, countOf<E>>;

class ServiceMetrics {
  public:
    explicit ServiceMetrics(Registry& registry);

    // HTTP
    Gauge& connectionsOpen;
    Counter& connectionsAccepted;
    Counter& tlsHandshakesFailed;
    // An answer with `status` to a request routed to `route`.
    void answered(HttpRoute route, int status) noexcept;
    Counter& refused(EdgeRefusal kind) noexcept { return at(refusals_, kind); }

    // Accounts
    Counter& logins(LoginOutcome outcome) noexcept { return at(logins_, outcome); }
    Gauge& loginHashesPending;

    // Survey (the list page) and MAC lookups
    Counter& surveys;
    Histogram& surveyDuration;  // seconds
    // A controller a survey found, by type: a type code the list page knows, or "other" (the
    // caller decides, so the label stays a small set). Takes the registry's lock: once per
    // controller a survey found, never on a relay path.
    Counter& controllersFound(std::string_view type);
    Counter& macLookups(MacLookup result) noexcept { return at(macLookups_, result); }

    // Console sessions
    Gauge& sessionsOpen;
    Counter& sessionsStarted;
    Counter& sessionsEnded(SessionEnd reason) noexcept { return at(sessionsEnded_, reason); }
    Counter& telnetRefused;  // by admission, before any connection was made
    Counter& telnetFailed(TelnetFailure cause) noexcept { return at(telnetFailed_, cause); }
    Counter& bytesRelayed(RelayDirection direction) noexcept {
        return at(bytesRelayed_, direction);
    }
    Counter& answerTimeouts;

    // Session records (VELMO_SESSION_LOG_DIR)
    Counter& recordsWritten;
    Counter& recordsCut;
    Counter& recordsFailed;
    Counter& recordBytesWritten;

    // Process: set once at start (start time, the version's _info series), and read from the
    // system at each scrape (resident memory, open descriptors).
    void started(std::chrono::system_clock::time_point when, const std::string& version);

    // The body of a scrape: the process figures refreshed, then every metric.
    std::string scrape();

  private:
    template <class E, class T>
    static T& at(const PerValue<E, T>& table, E value) noexcept {
        return *table[static_cast<std::size_t>(value)];
    }

    Registry& registry_;
    std::array<std::array<Counter*, 5>, countOf<HttpRoute>> requests_{};  // by route, status/100-1
    PerValue<EdgeRefusal, Counter> refusals_{};
    PerValue<LoginOutcome, Counter> logins_{};
    PerValue<MacLookup, Counter> macLookups_{};
    PerValue<SessionEnd, Counter> sessionsEnded_{};
    PerValue<TelnetFailure, Counter> telnetFailed_{};
    PerValue<RelayDirection, Counter> bytesRelayed_{};
    Gauge& startTime_;
    Gauge& residentMemory_;
    Gauge& openDescriptors_;
};

// The process-wide registry and the service's metrics in it.
Registry& processRegistry();
ServiceMetrics& serviceMetrics();

}  // namespace velmo::metrics
