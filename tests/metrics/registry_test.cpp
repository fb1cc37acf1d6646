/*
 * Covers the registry, which hands out references to counters, gauges and histograms and writes
 * them all as text, and ServiceMetrics, which registers the service's own metrics in a registry
 * passed to it. Callers keep the reference and update the metric through it; text() then shows the
 * current values. Each test builds its own registry, so names and counts do not carry over from
 * one to the next.
 */
#include "metrics/registry.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <thread>
#include <vector>

#include "metrics/service_metrics.h"

namespace velmo::metrics {
namespace {

TEST(Registry, WritesFamiliesInRegistrationOrderWithHelpAndType) {
    Registry registry;
    Counter& list = registry.counter("req_total", "Requests.", {{"route", "list"}});
    Gauge& open = registry.gauge("open", "Open now.");
    // Registered after the gauge, yet its sample is written under req_total: a family keeps the
    // place of its first registration and gathers later label sets there.
    Counter& files =
        registry.counter("req_total", "ignored: the first HELP stays", {{"route", "static"}});
    list.add(3);
    files.add();
    open.add(5);
    // A gauge takes negative steps: 5 - 2 leaves the 3 expected below.
    open.add(-2);
    EXPECT_EQ(registry.text(),
              "# HELP req_total Requests.\n"
              "# TYPE req_total counter\n"
              "req_total{route=\"list\"} 3\n"
              "req_total{route=\"static\"} 1\n"
              "# HELP open Open now.\n"
              "# TYPE open gauge\n"
              "open 3\n");
}

TEST(Registry, TheSameNameAndLabelsGiveTheSameMetric) {
    Registry registry;
    Counter& a = registry.counter("c_total", "C.", {{"k", "v"}});
    // Compares addresses, not values: asking again gives the very same counter, so separate places
    // in the program can add to one count.
    EXPECT_EQ(&a, &registry.counter("c_total", "C.", {{"k", "v"}}));
    EXPECT_NE(&a, &registry.counter("c_total", "C.", {{"k", "w"}}));
}

TEST(Registry, RefusesMistakesOfTheProgram) {
    Registry registry;
    registry.counter("taken_total", "T.");
    // A name is tied to the kind of metric that first took it, as a family has a single TYPE line.
    EXPECT_THROW(registry.gauge("taken_total", "T."), std::invalid_argument);
    EXPECT_THROW(registry.counter("bad-name", "B."), std::invalid_argument);
    EXPECT_THROW(registry.counter("ok_total", "B.", {{"bad-label", "x"}}), std::invalid_argument);
    // The histogram writes "le" itself for its bucket bounds, so a caller may not use that label.
    EXPECT_THROW(registry.histogram("h", "H.", {1}, {{"le", "x"}}), std::invalid_argument);
    // Bounds must rise strictly and be finite; the +Inf bucket is added by the histogram and is
    // not passed in.
    EXPECT_THROW(registry.histogram("h2", "H.", {1, 1}), std::invalid_argument);
    EXPECT_THROW(registry.histogram("h3", "H.", {2, 1}), std::invalid_argument);
    EXPECT_THROW(registry.histogram("h4", "H.", {1, std::numeric_limits<double>::infinity()}),
                 std::invalid_argument);
}

TEST(Registry, HistogramBucketsAreCumulativeWithInfSumAndCount) {
    Registry registry;
    Histogram& h = registry.histogram("d_seconds", "D.", {0.5, 1, 2}, {{"kind", "a"}});
    // On a bound counts in that bound's bucket (le is "less or equal"); past the last, +Inf only.
    for (const double v : {0.1, 0.5, 0.75, 2.0, 9.0}) h.observe(v);
    // Each bucket includes those below it: 0.1 and 0.5 give 2, 0.75 makes 3, 2.0 makes 4 and 9.0
    // makes 5 in +Inf, which therefore equals the count. The sum is 0.1 + 0.5 + 0.75 + 2 + 9 =
    // 12.35.
    EXPECT_EQ(registry.text(),
              "# HELP d_seconds D.\n"
              "# TYPE d_seconds histogram\n"
              "d_seconds_bucket{kind=\"a\",le=\"0.5\"} 2\n"
              "d_seconds_bucket{kind=\"a\",le=\"1\"} 3\n"
              "d_seconds_bucket{kind=\"a\",le=\"2\"} 4\n"
              "d_seconds_bucket{kind=\"a\",le=\"+Inf\"} 5\n"
              "d_seconds_sum{kind=\"a\"} 12.35\n"
              "d_seconds_count{kind=\"a\"} 5\n");
}

TEST(Registry, CountsFromManyThreadsAddUp) {
    Registry registry;
    Counter& c = registry.counter("n_total", "N.");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // All four threads add to one counter without a lock of their own, so add() has to be
        // atomic; a lost update would leave less than 4 * 100000.
        threads.emplace_back([&] {
            for (int i = 0; i < 100000; ++i) c.add();
        });
    }
    // Joining comes before the read so that every add is finished, and before the counter and
    // registry the threads refer to go out of scope.
    for (auto& t : threads) t.join();
    EXPECT_EQ(c.value(), 400000u);
}

TEST(ServiceMetrics, AnswersCountByRouteAndStatusClass) {
    Registry registry;
    ServiceMetrics metrics(registry);
    struct Case {
        HttpRoute route;
        int status;
        std::string_view line;  // the sample that moved
    };
    // Each pair of route and status class occurs once, which is why every line ends in 1; a
    // repeated pair would read 2. Note that HttpRoute::files is written as "static".
    const Case cases[] = {
        {HttpRoute::list, 200, R"(velmo_http_requests_total{route="list",code="2xx"} 1)"},
        {HttpRoute::files, 404, R"(velmo_http_requests_total{route="static",code="4xx"} 1)"},
        {HttpRoute::files, 206, R"(velmo_http_requests_total{route="static",code="2xx"} 1)"},
        {HttpRoute::console, 101, R"(velmo_http_requests_total{route="console",code="1xx"} 1)"},
        {HttpRoute::none, 503, R"(velmo_http_requests_total{route="none",code="5xx"} 1)"},
        {HttpRoute::embedded, 304, R"(velmo_http_requests_total{route="embedded",code="3xx"} 1)"},
        {HttpRoute::records, 403, R"(velmo_http_requests_total{route="records",code="4xx"} 1)"},
    };
    for (const auto& c : cases) metrics.answered(c.route, c.status);
    metrics.answered(HttpRoute::list, 99);  // not a status: not counted
    metrics.answered(HttpRoute::list, 600);
    const std::string text = registry.text();
    // The line end is part of the searched text, so a count of 10 or more is not taken for 1.
    for (const auto& c : cases)
        EXPECT_NE(text.find(std::string(c.line) + "\n"), std::string::npos) << c.line;
    // This pair was never answered, yet it is written with 0: the series exist before their first
    // count. It also shows that status 99 was not put into the lowest class.
    EXPECT_NE(text.find("velmo_http_requests_total{route=\"list\",code=\"1xx\"} 0\n"),
              std::string::npos);
}

TEST(ServiceMetrics, ScrapeCarriesProcessFiguresAndVersion) {
    Registry registry;
    ServiceMetrics metrics(registry);
    // The start time is written as whole seconds since the Unix epoch, and the version becomes a
    // label on a sample whose value is 1.
    metrics.started(std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)),
                    "1.2.3.4");
    const std::string text = metrics.scrape();
    EXPECT_NE(text.find("process_start_time_seconds 1700000000\n"), std::string::npos);
    EXPECT_NE(text.find("velmo_build_info{version=\"1.2.3.4\"} 1\n"), std::string::npos);
    // Either process figure may be absent from the text, but it must not stand there as 0.
    EXPECT_EQ(text.find("process_resident_memory_bytes 0\n"), std::string::npos);
    EXPECT_EQ(text.find("process_open_fds 0\n"), std::string::npos);
}

}  // namespace
}  // namespace velmo::metrics
