// Counters, gauges and histograms, and the registry that names them and writes them all out in
// the Prometheus text format (exposition.h).
//
// Counting is cheap enough for every relayed chunk: one relaxed atomic add on a cache line of its
// own; nothing is locked, allocated or looked up. A metric is found or made once (registration
// takes the registry's lock) and then used through the reference, which stays valid for the
// registry's life. Rendering takes the lock only to walk the families; it reads each value once,
// so a scrape costs the same however many connections or sessions are open.
//
// Every call is thread-safe.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "metrics/exposition.h"

namespace velmo::metrics {

// A count that only goes up.
class alignas(64) Counter {
  public:
    void add(std::uint64_t n = 1) noexcept { value_.fetch_add(n, std::memory_order_relaxed); }
    std::uint64_t value() const noexcept { return value_.load(std::memory_order_relaxed); }

  private:
    std::atomic<std::uint64_t> value_{0};
};

// A level that goes up and down, or is set.
class alignas(64) Gauge {
  public:
    void set(std::int64_t v) noexcept { value_.store(v, std::memory_order_relaxed); }
    void add(std::int64_t n) noexcept { value_.fetch_add(n, std::memory_order_relaxed); }
    std::int64_t value() const noexcept { return value_.load(std::memory_order_relaxed); }

  private:
    std::atomic<std::int64_t> value_{0};
};

// Holds a gauge one higher for as long as it lives (an open session, a waiting hash).
class GaugeHold {
  public:
    explicit GaugeHold(Gauge& gauge) noexcept : gauge_(gauge) { gauge_.add(1); }
    ~GaugeHold() { gauge_.add(-1); }
    GaugeHold(const GaugeHold&) = delete;
    GaugeHold& operator=(const GaugeHold&) = delete;

  private:
    Gauge& gauge_;
};

// Observations counted into buckets with fixed upper bounds; the "+Inf" bucket is implied.
class Histogram {
  public:
    // `bounds` ascending and finite.
    explicit Histogram(std::vector<double> bounds);

    void observe(double value) noexcept;

    const std::vector<double>& bounds() const { return bounds_; }
    // Observations in each bucket (not cumulative), the "+Inf" one last; their sum.
    std::vector<std::uint64_t> bucketCounts() const;
    double sum() const noexcept { return sum_.load(std::memory_order_relaxed); }

  private:
    const std::vector<double> bounds_;
    const std::unique_ptr<std::atomic<std::uint64_t>[]> counts_;  // bounds_.size() + 1
    std::atomic<double> sum_{0};
};

class Registry {
  public:
    Registry();
    ~Registry();
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    // The metric `name` with `labels`, made on first use. A family keeps the HELP and type of its
    // first registration (a histogram its bounds too); asking for an existing name with another
    // type, for a name or label name the format does not allow, or for a histogram with a label
    // "le" or bounds that are not ascending and finite throws std::invalid_argument: those are
    // mistakes in the program, not in its input.
    Counter& counter(std::string_view name, std::string_view help, const Labels& labels = {});
    Gauge& gauge(std::string_view name, std::string_view help, const Labels& labels = {});
    Histogram& histogram(std::string_view name, std::string_view help, std::vector<double> bounds,
                         const Labels& labels = {});

    // Every family in the order first registered, each sample in the order its labels were
    // first registered: the body of a scrape.
    std::string text() const;

  private:
    struct Family;
    Family& family(std::string_view name, std::string_view help, int type, const Labels& labels);
    // Finds or makes the series; `bounds` count for a histogram family's first series only.
    template <class Metric>
    Metric& series(std::string_view name, std::string_view help, int type, const Labels& labels,
                   std::vector<double> bounds = {});

    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<Family>> families_;  // guarded by mutex_
};

}  // namespace velmo::metrics
