/*
 * Registers the service's metrics in one registry and offers references and tables to count
 * through. The constructor makes its series up front, so they appear as zero before the first
 * event; controllersFound and started ask the registry for theirs when called. scrape refreshes
 * the process figures and then renders the whole registry. processRegistry and serviceMetrics hold
 * the shared instances, made on first use.
 */
#include "metrics/service_metrics.h"

#include <iterator>

#include "metrics/process_stats.h"

namespace velmo::metrics {

namespace {

// The survey waits 2 s after the last datagram and at most 10 s in all: the buckets split that.
const std::vector<double> kSurveyBuckets = {0.5, 1, 2, 2.5, 3, 4, 5, 7.5, 10};

// Indexed by the numeric value of HttpRoute, so the names must follow the order of its
// enumerators, with one for each row of requests_.
constexpr std::string_view kRouteNames[] = {"none",    "list",    "embedded", "static",
                                            "console", "metrics", "records"};
// Indexed by the first digit of the status less one, as answered computes it.
constexpr std::string_view kStatusClasses[] = {"1xx", "2xx", "3xx", "4xx", "5xx"};
// This table and the ones below go through countersBy, which checks their length at compile time
// but not their order. Swapping two names would count events under the wrong label.
constexpr std::string_view kRefusalNames[] = {
    "header_fields_too_large", "uri_too_long",         "body_too_large", "time_limit",
    "not_allowed_client",      "too_many_connections", "bad_request"};
constexpr std::string_view kLoginNames[] = {"accepted", "refused", "slowed", "busy"};
constexpr std::string_view kSessionEndNames[] = {"disconnected", "timeout", "panic",
                                                 "not_connected"};
constexpr std::string_view kTelnetFailureNames[] = {"lookup", "refused", "timed_out", "unreachable",
                                                    "other"};
constexpr std::string_view kDirectionNames[] = {"to_controller", "to_browser"};
constexpr std::string_view kMacLookupNames[] = {"hit", "miss"};

// One counter per value of `E`, label `label` taking the value's name from `names`.
template <class E, std::size_t N>
PerValue<E, Counter> countersBy(Registry& registry, std::string_view name, std::string_view help,
                                const char* label, const std::string_view (&names)[N]) {
    // An enumerator added without a name, or a name without an enumerator, stops the build here.
    static_assert(N == countOf<E>, "one name per value");
    PerValue<E, Counter> table{};
    for (std::size_t i = 0; i < N; ++i) {
        // Keeping the address is sound because the registry never moves or drops a metric.
        // Counting later needs just an index and an atomic add, with no lookup.
        table[i] = &registry.counter(name, help, {{label, std::string(names[i])}});
    }
    return table;
}

}  // namespace

// The registry must outlive this object, which keeps references into it. Members are initialised
// in the order the class declares them, whatever the order written here, and a scrape lists the
// families in the order they were first registered. Those made in the constructor's body therefore
// come after the ones made here.
ServiceMetrics::ServiceMetrics(Registry& registry)
    : connectionsOpen(registry.gauge("velmo_http_connections_open",
                                     "HTTP connections open now, console sessions included.")),
      connectionsAccepted(registry.counter("velmo_http_connections_accepted_total",
                                           "HTTP connections accepted and admitted.")),
      tlsHandshakesFailed(
          registry.counter("velmo_tls_handshakes_failed_total",
                           "TLS handshakes that failed or did not finish within 10 s.")),
      loginHashesPending(registry.gauge(
          "velmo_login_hashes_pending",
          "Password checks admitted and not yet finished (waiting for their turn or hashing).")),
      surveys(registry.counter("velmo_survey_views_total",
                               "Controller surveys run for the list page.")),
      surveyDuration(registry.histogram("velmo_survey_duration_seconds",
                                        "How long a list page's survey took.", kSurveyBuckets)),
      sessionsOpen(registry.gauge("velmo_console_sessions_open", "Console sessions open now.")),
      sessionsStarted(registry.counter("velmo_console_sessions_started_total",
                                       "Console sessions started (WebSocket upgraded).")),
      telnetRefused(registry.counter(
          "velmo_console_telnet_refused_total",
          "Telnet connections refused before connecting: not an allowed controller, this "
          "host's own address, the asking client's machine, not on a local network.")),
      answerTimeouts(registry.counter(
          "velmo_console_answer_timeouts_total",
          "Console sessions ended because the controller left an input unanswered for 5 s.")),
      recordsWritten(registry.counter("velmo_records_written_total",
                                      "Session records created (VELMO_SESSION_LOG_DIR).")),
      recordsCut(registry.counter("velmo_records_cut_total",
                                  "Session records cut short at their size limit.")),
      recordsFailed(registry.counter(
          "velmo_records_failed_total",
          "Session records that could not be created, or stopped on a failed write.")),
      recordBytesWritten(registry.counter("velmo_record_bytes_written_total",
                                          "Bytes written to session records.")),
      registry_(registry),
      startTime_(registry.gauge("process_start_time_seconds",
                                "Start time of the process since the Unix epoch, in seconds.")),
      residentMemory_(
          registry.gauge("process_resident_memory_bytes", "Resident memory size in bytes.")),
      openDescriptors_(
          registry.gauge("process_open_fds", "Open file descriptors (on Windows: open handles).")) {
    // Makes a counter for every pair of route and status class, so that answered finds its counter
    // by two indexes and takes no lock.
    for (std::size_t route = 0; route < requests_.size(); ++route) {
        for (std::size_t status = 0; status < std::size(kStatusClasses); ++status) {
            requests_[route][status] = &registry.counter(
                "velmo_http_requests_total", "HTTP requests answered, by route and status class.",
                {{"route", std::string(kRouteNames[route])},
                 {"code", std::string(kStatusClasses[status])}});
        }
    }
    // Each call from here on makes one family whose series differ in a single label; the enum
    // named in the call decides what the table is indexed by.
    refusals_ = countersBy<EdgeRefusal>(
        registry, "velmo_http_refusals_total",
        "Connections and requests refused at the edge: 431, 414, 413, the time to send a "
        "request, the client allow-list, the connection caps, 400.",
        "kind", kRefusalNames);
    logins_ = countersBy<LoginOutcome>(
        registry, "velmo_logins_total",
        "Logins: accepted (password checked), refused (wrong name or password), slowed "
        "(answered 429), busy (answered 503).",
        "outcome", kLoginNames);
    macLookups_ = countersBy<MacLookup>(registry, "velmo_mac_lookups_total",
                                        "MAC lookups of consoles opened by cam5, by cache result.",
                                        "result", kMacLookupNames);
    sessionsEnded_ =
        countersBy<SessionEnd>(registry, "velmo_console_sessions_ended_total",
                               "Console sessions ended, by reason.", "reason", kSessionEndNames);
    telnetFailed_ = countersBy<TelnetFailure>(registry, "velmo_console_telnet_failed_total",
                                              "Telnet connections that failed, by cause.", "cause",
                                              kTelnetFailureNames);
    bytesRelayed_ = countersBy<RelayDirection>(registry, "velmo_console_bytes_relayed_total",
                                               "Console bytes relayed, by direction.", "direction",
                                               kDirectionNames);
}

// The route is used as an index without a check, so it must be one that has a row in requests_.
// The status may be any number.
void ServiceMetrics::answered(HttpRoute route, int status) noexcept {
    // A status of 204 gives 2 - 1 = 1, the 2xx column. Both 0 and 99 give -1, and 600 gives 5;
    // such values are left uncounted by the next line.
    const int statusClass = status / 100 - 1;
    if (statusClass < 0 || statusClass >= static_cast<int>(std::size(kStatusClasses))) return;
    requests_[static_cast<std::size_t>(route)][static_cast<std::size_t>(statusClass)]->add();
}

// Goes through the registry on every call, taking its lock and building the label, so it costs
// more than the ready-made counters. Each new type adds a series that stays for the registry's
// life, so callers should pass values from a small fixed set.
Counter& ServiceMetrics::controllersFound(std::string_view type) {
    return registry_.counter("velmo_survey_controllers_found_total",
                             "Controllers that answered list page surveys, by type.",
                             {{"type", std::string(type)}});
}

void ServiceMetrics::started(std::chrono::system_clock::time_point when,
                             const std::string& version) {
    // The gauge holds integers, so the cast cuts the time down to whole seconds.
    startTime_.set(
        std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count());
    // The version travels as a label because a sample's value can only be a number. A second call
    // with another version would add a series beside the first, both at 1.
    registry_.gauge("velmo_build_info", "The service's version; always 1.", {{"version", version}})
        .set(1);
}

std::string ServiceMetrics::scrape() {
    const ProcessStats stats = processStats();
    // A figure the platform does not give leaves its gauge at the last value, or at 0 if it was
    // never set. Both gauges must be updated before the text is rendered.
    if (stats.residentBytes) residentMemory_.set(*stats.residentBytes);
    if (stats.openDescriptors) openDescriptors_.set(*stats.openDescriptors);
    return registry_.text();
}

Registry& processRegistry() {
    // A local static is made on the first call, and the language makes that initialisation
    // thread-safe.
    static Registry registry;
    return registry;
}

// Not to be called from another file's static initialiser: kSurveyBuckets is itself filled during
// startup and might still be empty.
ServiceMetrics& serviceMetrics() {
    // The registry is completed while this initialiser runs, so at exit it is destroyed after the
    // metrics that refer to it.
    static ServiceMetrics metrics(processRegistry());
    return metrics;
}

}  // namespace velmo::metrics
