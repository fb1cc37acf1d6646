/*
 * Tests for how the program decides between running as a service and on a console.
 * serviceModeForGroups goes by the order of a process's group SIDs: the first one that is
 * interactive or service settles it. forcedServiceMode reads an optional setting that may name the
 * mode outright. Both are checked with plain tables, without a real process token.
 */
#include "host/service_mode.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace velmo {
namespace {

constexpr const char* kInteractive = "S-1-5-4";
constexpr const char* kService = "S-1-5-6";
constexpr const char* kEveryone = "S-1-1-0";
constexpr const char* kUsers = "S-1-5-32-545";
constexpr const char* kAuthenticated = "S-1-5-11";

TEST(ServiceModeTest, TheFirstOfInteractiveAndServiceDecides) {
    struct Case {
        const char* name;
        std::vector<std::string> groups;
        ServiceMode expected;
    };
    // With neither SID in the list the answer is kService, an empty list included. Two rows hold
    // both SIDs in opposite order and expect opposite answers, so a mere search for one of them
    // would fail.
    const Case cases[] = {
        {"a logged-on user",
         {kEveryone, kUsers, kInteractive, kAuthenticated},
         ServiceMode::kConsole},
        {"a service", {kEveryone, kUsers, kService, kAuthenticated}, ServiceMode::kService},
        {"interactive listed before service",
         {kEveryone, kInteractive, kService},
         ServiceMode::kConsole},
        {"service listed before interactive",
         {kService, kEveryone, kInteractive},
         ServiceMode::kService},
        {"neither: a process started some other way",
         {kEveryone, kUsers, kAuthenticated},
         ServiceMode::kService},
        {"no groups at all", {}, ServiceMode::kService},
        // Only whole SIDs count: these are other groups that merely begin or end alike.
        {"look-alike SIDs",
         {"S-1-5-45", "S-1-5-4-1", "S-1-5-64", "s-1-5-4x", kService},
         ServiceMode::kService},
        {"the logon session's own SID before interactive",
         {"S-1-5-5-0-123456", kInteractive},
         ServiceMode::kConsole},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(serviceModeForGroups(c.groups), c.expected) << c.name;
    }
}

TEST(ServiceModeTest, OnlyTheTwoExactWordsForceAMode) {
    struct Case {
        std::optional<std::string_view> setting;
        std::optional<ServiceMode> expected;
    };
    // The words must match in case and length, without trimming; anything else gives nullopt, as
    // an unset value does, and forces no mode.
    const Case cases[] = {
        {"service", ServiceMode::kService},
        {"console", ServiceMode::kConsole},
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"Service", std::nullopt},
        {"CONSOLE", std::nullopt},
        {" service", std::nullopt},
        {"service ", std::nullopt},
        {"auto", std::nullopt},
        {"servic", std::nullopt},
    };
    for (const Case& c : cases) {
        // The optional is tested before it is read, and the quotes make the blank in " service"
        // visible in a failure.
        EXPECT_EQ(forcedServiceMode(c.setting), c.expected)
            << (c.setting ? "\"" + std::string(*c.setting) + "\"" : std::string("unset"));
    }
}

}  // namespace
}  // namespace velmo
