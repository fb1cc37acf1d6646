#include "list_page/survey_metrics.h"

#include "discovery/controller_type.h"
#include "metrics/service_metrics.h"

namespace velmo {

void countSurvey(const SerialByIP& found, std::chrono::steady_clock::duration took) {
    auto& m = metrics::serviceMetrics();
    m.surveys.add();
    m.surveyDuration.observe(std::chrono::duration<double>(took).count());
    for (const auto& [address, serial] : found) {
        m.controllersFound(knownTypeIndex(serial) ? typeCodeOf(serial) : "other").add();
    }
}

}  // namespace velmo
