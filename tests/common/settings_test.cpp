/*
 * Checks how settings are built from named string values and how on/off and list values are
 * parsed. The settings tests pass settingsFrom a lookup over a map, so the results do not depend
 * on the environment the tests run in. The parser tests call onOffSetting and listSetting directly
 * with raw text.
 */
#include "common/settings.h"

#include <gtest/gtest.h>

#include <map>

namespace velmo {
namespace {

TEST(Settings, ReadFromTheEnvironment) {
    struct Case {
        std::map<std::string, std::string> env;
        // Absent and empty differ here: without the variable there is no password, while an empty
        // variable gives an empty password. The root folder treats both as not given.
        std::optional<std::string> password;
        std::string root;
    };
    const Case cases[] = {
        {{}, std::nullopt, "C:/Program Files/Velmo/VelmoWebService"},
        {{{"VELMO_CLI_PASSWORD", "ABC!1234"}},
         "ABC!1234",
         "C:/Program Files/Velmo/VelmoWebService"},
        {{{"VELMO_CLI_PASSWORD", ""}}, "", "C:/Program Files/Velmo/VelmoWebService"},
        {{{"VELMO_ROOT_DIR", "/srv/velmo"}}, std::nullopt, "/srv/velmo"},
        // An empty root setting is no setting: the default stays.
        {{{"VELMO_ROOT_DIR", ""}}, std::nullopt, "C:/Program Files/Velmo/VelmoWebService"},
    };
    for (const auto& c : cases) {
        // The lookup must return nullopt for a missing name and the stored text, even if empty,
        // for a present one; settingsFrom decides what empty means.
        const Settings s = settingsFrom([&](const char* name) -> std::optional<std::string> {
            auto it = c.env.find(name);
            if (it == c.env.end()) return std::nullopt;
            return it->second;
        });
        EXPECT_EQ(s.cliPassword, c.password);
        EXPECT_EQ(s.rootDir, c.root);
    }
}

TEST(Settings, AccessSettingsAreOffUnlessGiven) {
    const std::map<std::string, std::string> env = {
        {"VELMO_ALLOWED_HOSTS", "panel.site,ops"}, {"VELMO_ALLOWED_CLIENTS", "10.0.0.0/8"},
        {"VELMO_USERS_FILE", "/etc/velmo/users"},  {"VELMO_TLS_CERT", ""},
        {"VELMO_TLS_KEY", "/etc/velmo/key.pem"},   {"VELMO_ALLOWED_CONTROLLERS", "192.0.2.0/24"},
    };
    const Settings s = settingsFrom([&](const char* name) -> std::optional<std::string> {
        auto it = env.find(name);
        if (it == env.end()) return std::nullopt;
        return it->second;
    });
    EXPECT_EQ(s.allowedHosts, "panel.site,ops");
    EXPECT_EQ(s.allowedClients, "10.0.0.0/8");
    EXPECT_EQ(s.allowedControllers, "192.0.2.0/24");
    EXPECT_EQ(s.usersFile, "/etc/velmo/users");
    EXPECT_EQ(s.tlsCert, std::nullopt);  // empty is not given
    EXPECT_EQ(s.tlsKey, "/etc/velmo/key.pem");
    // The map has no entry that would set this or metrics, so both stay unset.
    EXPECT_EQ(s.sessionLogDir, std::nullopt);
    EXPECT_EQ(s.metrics, std::nullopt);
}

TEST(Settings, OnOffTakesOnlyOnAndOff) {
    struct Case {
        std::optional<std::string> value;
        // false means off, also for absent or blank input; nullopt means the text was not
        // understood.
        std::optional<bool> expected;
    };
    // Case and surrounding blanks are ignored, but a blank inside the word is not: " On\t" is on,
    // "o n" is rejected.
    const Case cases[] = {
        {std::nullopt, false},
        {"", false},
        {"  ", false},
        {"on", true},
        {"ON", true},
        {" On\t", true},
        {"off", false},
        {"Off", false},
        {"yes", std::nullopt},
        {"1", std::nullopt},
        {"on,off", std::nullopt},
        {"o n", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(onOffSetting(c.value), c.expected) << c.value.value_or("(absent)");
    }
}

TEST(Settings, ListsAreCommaSeparated) {
    using List = std::vector<std::string>;
    EXPECT_EQ(listSetting(""), List{});
    EXPECT_EQ(listSetting(" , ,"), List{});
    EXPECT_EQ(listSetting("panel"), List{"panel"});
    // Items are trimmed, the empty one between the two commas is dropped and the blank inside "x
    // y" stays. The parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_EQ(listSetting(" panel.site , ops,,\tx y "), (List{"panel.site", "ops", "x y"}));
}

}  // namespace
}  // namespace velmo
