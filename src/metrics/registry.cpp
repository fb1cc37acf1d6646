/*
 * Keeps metrics in families of one name and type, with one series per label set, and renders them
 * as text. counter, gauge and histogram all go through series, which takes the mutex, lets family
 * find or make the family, and then finds or makes the metric. Each metric sits behind its own
 * unique_ptr, so a reference handed out survives growth of the vectors. Updates go straight to the
 * atomics without the mutex, so values may change while text reads them.
 */
#include "metrics/registry.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <type_traits>
#include <variant>

namespace velmo::metrics {

namespace {

// The values index kTypeNames, so both must keep the same order.
enum Type { kCounter, kGauge, kHistogram };
constexpr std::string_view kTypeNames[] = {"counter", "gauge", "histogram"};

// The labels as a bucket line writes them: the series' own, then le.
std::string bucketLabels(const Labels& labels, double bound) {
    Labels withBound = labels;
    withBound.emplace_back("le", valueText(bound));
    return labelText(withBound);
}

}  // namespace

// The extra slot is the +Inf bucket. make_unique value-initialises the array, so every count
// starts at zero.
Histogram::Histogram(std::vector<double> bounds)
    : bounds_(std::move(bounds)),
      counts_(std::make_unique<std::atomic<std::uint64_t>[]>(bounds_.size() + 1)) {}

void Histogram::observe(double value) noexcept {
    // lower_bound finds the first bound not below the value, which makes upper bounds inclusive.
    // With bounds 1, 2, 5 a value of 2 goes to index 1, and 7 goes to index 3, the +Inf slot.
    const auto bucket = static_cast<std::size_t>(
        std::lower_bound(bounds_.begin(), bounds_.end(), value) - bounds_.begin());
    counts_[bucket].fetch_add(1, std::memory_order_relaxed);
    // A separate atomic from the count, so a scrape between the two steps sees the one without the
    // other.
    sum_.fetch_add(value, std::memory_order_relaxed);
}

std::vector<std::uint64_t> Histogram::bucketCounts() const {
    std::vector<std::uint64_t> counts(bounds_.size() + 1);
    for (std::size_t i = 0; i < counts.size(); ++i) {
        counts[i] = counts_[i].load(std::memory_order_relaxed);
    }
    return counts;
}

// One metric name with its series. Used only while the registry's mutex is held; series are added
// but never removed.
struct Registry::Family {
    struct Series {
        Labels labels;
        std::string labelText;  // rendered once, at registration
        std::variant<std::unique_ptr<Counter>, std::unique_ptr<Gauge>, std::unique_ptr<Histogram>>
            metric;
    };
    std::string name;
    std::string help;
    Type type;
    std::vector<double> bounds;  // histograms only
    std::vector<Series> series;

    // Labels are compared in order, so the same pairs given in another order make another series.
    // The pointer is good only until the series vector grows.
    Series* find(const Labels& labels) {
        for (auto& s : series) {
            if (s.labels == labels) return &s;
        }
        return nullptr;
    }
};

// Defined here, where Family is complete, because destroying the unique_ptr elements needs the
// full type.
Registry::Registry() = default;
Registry::~Registry() = default;

// The caller must hold mutex_. All checks come before the new family is added, so a throw for bad
// arguments leaves the registry unchanged.
Registry::Family& Registry::family(std::string_view name, std::string_view help, int type,
                                   const Labels& labels) {
    if (!isMetricName(name)) throw std::invalid_argument("bad metric name: " + std::string(name));
    for (const auto& [label, value] : labels) {
        // A histogram may not bring its own le because bucketLabels adds that label to each bucket
        // line.
        if (!isLabelName(label) || (type == kHistogram && label == "le")) {
            throw std::invalid_argument("bad label name " + label + " of " + std::string(name));
        }
    }
    for (auto& f : families_) {
        if (f->name != name) continue;
        if (f->type != type) {
            throw std::invalid_argument("metric " + std::string(name) + " has another type");
        }
        return *f;
    }
    auto made = std::make_unique<Family>();
    made->name = name;
    made->help = help;
    made->type = static_cast<Type>(type);
    families_.push_back(std::move(made));
    return *families_.back();
}

template <class Metric>
Metric& Registry::series(std::string_view name, std::string_view help, int type,
                         const Labels& labels, std::vector<double> bounds) {
    const std::lock_guard lock(mutex_);
    Family& f = family(name, help, type, labels);
    // Stored before the first histogram is built from them; bounds passed for later series are
    // dropped.
    if (f.series.empty()) f.bounds = std::move(bounds);
    // The get cannot meet another metric type, since family has already compared the type.
    if (auto* s = f.find(labels)) return *std::get<std::unique_ptr<Metric>>(s->metric);
    std::unique_ptr<Metric> made;
    if constexpr (std::is_same_v<Metric, Histogram>) {
        // Copies the family's bounds, so all its series share the same buckets.
        made = std::make_unique<Histogram>(f.bounds);
    } else {
        made = std::make_unique<Metric>();
    }
    // Built with braces: Series is an aggregate, and clang's library support has no
    // parenthesised aggregate initialisation for emplace_back.
    auto& s = f.series.emplace_back(Family::Series{labels, labelText(labels), std::move(made)});
    return *std::get<std::unique_ptr<Metric>>(s.metric);
}

Counter& Registry::counter(std::string_view name, std::string_view help, const Labels& labels) {
    return series<Counter>(name, help, kCounter, labels);
}

Gauge& Registry::gauge(std::string_view name, std::string_view help, const Labels& labels) {
    return series<Gauge>(name, help, kGauge, labels);
}

Histogram& Registry::histogram(std::string_view name, std::string_view help,
                               std::vector<double> bounds, const Labels& labels) {
    // Looks for neighbours that do not rise, so equal bounds fail too: 1, 2, 2 is refused. NaN
    // compares false and would pass this test, which is why finiteness is checked separately. An
    // empty list is accepted and leaves only the +Inf bucket.
    const bool ascending =
        std::adjacent_find(bounds.begin(), bounds.end(), std::greater_equal<>()) == bounds.end();
    if (!ascending ||
        !std::all_of(bounds.begin(), bounds.end(), [](double b) { return std::isfinite(b); })) {
        throw std::invalid_argument("bounds of " + std::string(name) + " not ascending and finite");
    }
    return series<Histogram>(name, help, kHistogram, labels, std::move(bounds));
}

std::string Registry::text() const {
    std::string out;
    out.reserve(16 * 1024);
    const std::lock_guard lock(mutex_);
    for (const auto& f : families_) {
        appendFamilyHead(out, f->name, f->help, kTypeNames[f->type]);
        for (const auto& s : f->series) {
            if (const auto* c = std::get_if<std::unique_ptr<Counter>>(&s.metric)) {
                appendSample(out, f->name, s.labelText, static_cast<double>((*c)->value()));
            } else if (const auto* g = std::get_if<std::unique_ptr<Gauge>>(&s.metric)) {
                appendSample(out, f->name, s.labelText, static_cast<double>((*g)->value()));
            } else {
                const Histogram& h = *std::get<std::unique_ptr<Histogram>>(s.metric);
                // Counts read once, so the buckets, the +Inf bucket and _count agree.
                const std::vector<std::uint64_t> counts = h.bucketCounts();
                const std::string bucket = f->name + "_bucket";
                std::uint64_t cumulative = 0;
                for (std::size_t i = 0; i < counts.size(); ++i) {
                    // The format wants running totals, while the stored counts are per bucket: 2,
                    // 0, 3 is written as 2, 2, 5. The last total is also the _count value.
                    cumulative += counts[i];
                    const double bound = i < h.bounds().size()
                                             ? h.bounds()[i]
                                             : std::numeric_limits<double>::infinity();
                    appendSample(out, bucket, bucketLabels(s.labels, bound),
                                 static_cast<double>(cumulative));
                }
                appendSample(out, f->name + "_sum", s.labelText, h.sum());
                appendSample(out, f->name + "_count", s.labelText, static_cast<double>(cumulative));
            }
        }
    }
    return out;
}

}  // namespace velmo::metrics
