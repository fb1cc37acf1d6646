#include "list_page/survey_metrics.h"

#include "list_page/front_page.h"
#include "metrics/service_metrics.h"

namespace velmo {

void countSurvey(const SerialByIP& found, std::chrono::steady_clock::duration took) {
    auto& m = metrics::serviceMetrics();
    m.surveys.add();
    m.surveyDuration.observe(std::chrono::duration<double>(took).count());
    for (const auto& [address, serial] : found) {
        const std::string_view code = typeCodeOf(serial);
        m.controllersFound(labelFor(code).empty() ? "other" : code).add();
    }
}

}  // namespace velmo
