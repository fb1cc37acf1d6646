// The service's settings, read once at start from the environment and never logged.
//   VELMO_CLI_PASSWORD  the CLI password of the unattended console login (optional)
//   VELMO_ROOT_DIR      overrides the root directory served for paths outside "/" and "/embed/"
// Access settings, each off unless given (an empty value is no value):
//   VELMO_ALLOWED_HOSTS    extra host names a WebSocket handshake may name (comma-separated)
//   VELMO_ALLOWED_CLIENTS  the only client addresses served: addresses and CIDR networks
//   VELMO_ALLOWED_CONTROLLERS  the only IPv4 addresses and networks consoles may open telnet to
//   VELMO_USERS_FILE       a file of "name:hash" lines; every request then needs a listed user
//   VELMO_TLS_CERT         PEM certificate chain; with VELMO_TLS_KEY the port speaks only TLS
//   VELMO_TLS_KEY          PEM private key of that certificate
//   VELMO_SESSION_LOG_DIR  a folder that receives one record file per console session
//   VELMO_SESSION_LOG_MAX_MB  the most that folder's records may hold, in MB (whole, of 2^20 bytes)
//   VELMO_METRICS          "on" offers GET /metrics, the Prometheus scrape; "off" or empty: not
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmo {

inline constexpr const char* kDefaultRootDir = "C:/Program Files/Velmo/VelmoWebService";

struct Settings {
    std::optional<std::string> cliPassword;  // absent when the setting is not given
    std::string rootDir = kDefaultRootDir;
    std::optional<std::string> allowedHosts;
    std::optional<std::string> allowedClients;
    std::optional<std::string> allowedControllers;
    std::optional<std::string> usersFile;
    std::optional<std::string> tlsCert;
    std::optional<std::string> tlsKey;
    std::optional<std::string> sessionLogDir;
    std::optional<std::string> sessionLogMaxMb;
    std::optional<std::string> metrics;
};

// An on/off setting: true for "on", false for "off" (either in any case, blanks around them
// trimmed) or no value; nullopt for anything else, which the caller refuses.
std::optional<bool> onOffSetting(const std::optional<std::string>& value);

// The items of a comma-separated setting, blanks around them trimmed, empty items dropped.
std::vector<std::string> listSetting(std::string_view value);

// Reads the settings through `lookup`, which returns the value of a variable or nullopt.
Settings settingsFrom(const std::function<std::optional<std::string>(const char*)>& lookup);

// Reads the settings from the process environment.
Settings readSettings();

}  // namespace velmo
