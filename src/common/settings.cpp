#include "common/settings.h"

#include <cstdlib>

namespace velmo {

Settings settingsFrom(const std::function<std::optional<std::string>(const char*)>& lookup) {
    Settings s;
    s.cliPassword = lookup("VELMO_CLI_PASSWORD");
    if (auto root = lookup("VELMO_ROOT_DIR"); root && !root->empty()) s.rootDir = *root;
    return s;
}

Settings readSettings() {
    return settingsFrom([](const char* name) -> std::optional<std::string> {
        const char* v = std::getenv(name);
        if (v == nullptr) return std::nullopt;
        return std::string(v);
    });
}

}  // namespace velmo
