// The service's settings, read once at start from the environment and never logged.
//   VELMO_CLI_PASSWORD  the CLI password of the unattended console login (optional)
//   VELMO_ROOT_DIR      overrides the root directory served for paths outside "/" and "/embed/"
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace velmo {

inline constexpr const char* kDefaultRootDir = "C:/Program Files/Velmo/VelmoWebService";

struct Settings {
    std::optional<std::string> cliPassword;  // absent when the setting is not given
    std::string rootDir = kDefaultRootDir;
};

// Reads the settings through `lookup`, which returns the value of a variable or nullopt.
Settings settingsFrom(const std::function<std::optional<std::string>(const char*)>& lookup);

// Reads the settings from the process environment.
Settings readSettings();

}  // namespace velmo
