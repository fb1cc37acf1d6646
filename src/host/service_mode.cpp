/*
 * Picks the run mode by plain text comparison: an explicit setting first, then a scan of group
 * SIDs.
 */
#include "host/service_mode.h"

namespace velmo {

namespace {
constexpr std::string_view kInteractiveSid = "S-1-5-4";
constexpr std::string_view kServiceSid = "S-1-5-6";
}  // namespace

std::optional<ServiceMode> forcedServiceMode(std::optional<std::string_view> setting) {
    // An empty optional equals no text, so an unset variable falls through to nullopt.
    if (setting == "service") return ServiceMode::kService;
    if (setting == "console") return ServiceMode::kConsole;
    return std::nullopt;
}

ServiceMode serviceModeForGroups(std::span<const std::string> groupSids) {
    // {"S-1-5-6", "S-1-5-4"} gives kService; the reverse order gives kConsole.
    for (const std::string& sid : groupSids) {
        if (sid == kInteractiveSid) return ServiceMode::kConsole;
        if (sid == kServiceSid) return ServiceMode::kService;
    }
    return ServiceMode::kService;
}

}  // namespace velmo
