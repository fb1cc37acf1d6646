// The text of a session record: the asciicast header and event lines, and the file names that
// nothing from outside can steer.
#include "console/session_record_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace velmo {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

const RecordClock::time_point kStart = sys_days{2026y / 12 / 16} + 13h + 45min + 1s + 123ms;

// The header names the size, the start in whole seconds and who the session was between.
TEST(SessionRecordText, HeaderLine) {
    const long long start = 1797428701;  // 2026-12-16T13:45:01Z
    ASSERT_EQ(duration_cast<seconds>(kStart.time_since_epoch()).count(), start);
    struct Case {
        CastSize size;
        std::string controller, client;
        std::optional<std::string> user;
        std::string line;
    } cases[] = {
        {{},
         "192.0.2.10",
         "192.0.2.50",
         std::nullopt,
         R"({"version": 2, "width": 80, "height": 24, "timestamp": 1797428701, )"
         R"("title": "192.0.2.10 from 192.0.2.50"})"
         "\n"},
        {{132, 43},
         "192.0.2.10",
         "fd00::5",
         "al\"ice\\",
         R"({"version": 2, "width": 132, "height": 43, "timestamp": 1797428701, )"
         R"("title": "192.0.2.10 from fd00::5 by al\"ice\\"})"
         "\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(castHeaderLine(kStart, c.size, c.controller, c.client, c.user), c.line);
    }
}

// Events: the time since the start to the microsecond, the kind, and the text as a JSON string
// (control characters escaped, valid UTF-8 kept, anything else as U+FFFD).
TEST(SessionRecordText, EventLines) {
    struct Case {
        microseconds since;
        CastEvent kind;
        std::string text;
        std::string line;
    } cases[] = {
        {0us, CastEvent::output, "", "[0.000000, \"o\", \"\"]\n"},
        {878123us, CastEvent::input, "show version\r", "[0.878123, \"i\", \"show version\\r\"]\n"},
        {12s + 5us, CastEvent::output, "\r\nK1 \x1b[1mv2.1\x1b[0m\r\n\u00e9\u20ac",
         "[12.000005, \"o\", \"\\r\\nK1 \\u001b[1mv2.1\\u001b[0m\\r\\n\u00e9\u20ac\"]\n"},
        {3600s, CastEvent::marker, "telnet timeout", "[3600.000000, \"m\", \"telnet timeout\"]\n"},
        {1s, CastEvent::input, "a\xff\"b\\", "[1.000000, \"i\", \"a\uFFFD\\\"b\\\\\"]\n"},
        {-5us, CastEvent::output, "x", "[0.000000, \"o\", \"x\"]\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(castEventLine(c.since, c.kind, c.text), c.line);
    }
}

TEST(SessionRecordText, FileNamesHoldOnlySafeCharacters) {
    struct Case {
        const char* name;
        std::string controller;
        std::string client;
        unsigned attempt;
        std::string fileName;
    };
    const Case cases[] = {
        {"IPv4", "192.0.2.10", "192.0.2.50", 1, "20261216-134501-192.0.2.10-from-192.0.2.50.cast"},
        {"the second of a second", "192.0.2.10", "192.0.2.50", 2,
         "20261216-134501-192.0.2.10-from-192.0.2.50-2.cast"},
        {"IPv6 with a zone", "fe80::1%eth0", "::1", 1,
         "20261216-134501-fe80--1-eth0-from---1.cast"},
        {"separators and controls", "../a/b\\c", "x\ny:z", 1,
         "20261216-134501-..-a-b-c-from-x-y-z.cast"},
        {"non-ASCII", "\u00e9", "1.2.3.4", 1, "20261216-134501----from-1.2.3.4.cast"},
        {"cut at 64 characters", std::string(100, 'a'), "1.2.3.4", 1,
         "20261216-134501-" + std::string(64, 'a') + "-from-1.2.3.4.cast"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(recordFileName(kStart, c.controller, c.client, c.attempt), c.fileName);
    }
}

}  // namespace
}  // namespace velmo
