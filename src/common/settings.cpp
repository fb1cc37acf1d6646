/*
 * Turns environment variables into Settings and interprets their text. readSettings hands
 * settingsFrom a getenv lookup, and settingsFrom stores the strings unparsed; listSetting and
 * onOffSetting are separate steps that work on such strings.
 */
#include "common/settings.h"

#include <cstdlib>

#include "common/ascii.h"

namespace velmo {

std::vector<std::string> listSetting(std::string_view value) {
    std::vector<std::string> items;
    for (;;) {
        const std::size_t comma = value.find(',');
        std::string_view item = value.substr(0, comma);
        const std::size_t first = item.find_first_not_of(" \t");
        if (first != std::string_view::npos) {
            // For " a b " the first non-blank is at 1 and the last at 3, so the length is 3 - 1 +
            // 1 = 3, giving "a b".
            item = item.substr(first, item.find_last_not_of(" \t") - first + 1);
            items.emplace_back(item);
        }
        if (comma == std::string_view::npos) return items;
        value.remove_prefix(comma + 1);
    }
}

Settings settingsFrom(const std::function<std::optional<std::string>(const char*)>& lookup) {
    Settings s;
    // Taken without the empty check used below, so a password set to nothing stays distinct from
    // one not set.
    s.cliPassword = lookup("VELMO_CLI_PASSWORD");
    if (auto root = lookup("VELMO_ROOT_DIR"); root && !root->empty()) s.rootDir = *root;
    const auto given = [&](const char* name) {
        auto value = lookup(name);
        // Makes an empty value absent, so whoever tests these fields meets only one form of "not
        // given".
        if (value && value->empty()) value.reset();
        return value;
    };
    s.allowedHosts = given("VELMO_ALLOWED_HOSTS");
    s.allowedClients = given("VELMO_ALLOWED_CLIENTS");
    s.allowedControllers = given("VELMO_ALLOWED_CONTROLLERS");
    s.usersFile = given("VELMO_USERS_FILE");
    s.tlsCert = given("VELMO_TLS_CERT");
    s.tlsKey = given("VELMO_TLS_KEY");
    s.sessionLogDir = given("VELMO_SESSION_LOG_DIR");
    s.sessionLogMaxMb = given("VELMO_SESSION_LOG_MAX_MB");
    s.metrics = given("VELMO_METRICS");
    return s;
}

std::optional<bool> onOffSetting(const std::optional<std::string>& value) {
    if (!value) return false;
    std::string_view word = *value;
    const std::size_t first = word.find_first_not_of(" \t");
    if (first == std::string_view::npos) return false;
    word = word.substr(first, word.find_last_not_of(" \t") - first + 1);
    if (equalsIgnoringCase(word, "on")) return true;
    if (equalsIgnoringCase(word, "off")) return false;
    return std::nullopt;
}

Settings readSettings() {
    return settingsFrom([](const char* name) -> std::optional<std::string> {
        const char* v = std::getenv(name);
        // Null must be caught before the string is built, since constructing std::string from a
        // null pointer is undefined.
        if (v == nullptr) return std::nullopt;
        return std::string(v);
    });
}

}  // namespace velmo
