// How the Windows service host decides between service mode and console mode. Pure functions, so
// the choice is tested on every platform; service_host_windows.cpp feeds them the real token.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velmo {

enum class ServiceMode { kService, kConsole };

// The environment variable that overrides the detection, for hosts where the token misleads (under
// wine every process's token carries the Interactive group).
inline constexpr const char* kServiceModeVariable = "VELMO_SERVICE_MODE";

// The mode that the variable's value forces: exactly "service" or "console". Any other value, and
// an unset variable, force nothing, and the token decides.
std::optional<ServiceMode> forcedServiceMode(std::optional<std::string_view> setting);

// The mode for the group SIDs of the process's token, in the token's order, as SID texts
// ("S-1-5-4"). The first of Interactive (S-1-5-4) and Service (S-1-5-6) decides: Interactive gives
// console mode, Service gives service mode; a token with neither runs as a service, so that a
// process the service manager starts never waits for a console interrupt.
ServiceMode serviceModeForGroups(std::span<const std::string> groupSids);

}  // namespace velmo
