/*
 * Runs a survey, times it and adds the outcome to the service metrics.
 */
#include "list_page/survey_metrics.h"

#include "discovery/controller_type.h"
#include "metrics/service_metrics.h"

namespace velmo {

void countSurvey(const SerialByIP& found, std::chrono::steady_clock::duration took) {
    auto& m = metrics::serviceMetrics();
    m.surveys.add();
    m.surveyDuration.observe(std::chrono::duration<double>(took).count());
    for (const auto& [address, serial] : found) {
        // Unknown serials share one label value, so odd ones cannot each add a series to the
        // registry.
        m.controllersFound(knownTypeIndex(serial) ? typeCodeOf(serial) : "other").add();
    }
}

boost::asio::awaitable<SerialByIP> countedSurvey(std::uint16_t queryPort,
                                                 InterfaceSource interfaces) {
    const auto began = std::chrono::steady_clock::now();
    SerialByIP serials = co_await discoveryAll(queryPort, std::move(interfaces));
    // Reached only when the survey returns; one that throws is not counted.
    countSurvey(serials, std::chrono::steady_clock::now() - began);
    co_return serials;
}

}  // namespace velmo
