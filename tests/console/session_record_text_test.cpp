// The text of a session record: the escaping that makes any bytes one line of UTF-8 text, the
// timestamps, the lines, and the file names that nothing from outside can steer.
#include "console/session_record_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "common/utf8.h"

namespace velmo {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

const RecordClock::time_point kStart = sys_days{2026y / 12 / 16} + 13h + 45min + 1s + 123ms;

// The bytes an escaped text stands for; throws on an escape the record never writes.
std::string unescape(std::string_view text) {
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            bytes.push_back(text[i]);
            continue;
        }
        const char kind = text.at(++i);
        if (kind == 'x') {
            bytes.push_back(
                static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
            i += 2;
        } else if (kind == '\\' || kind == 'r' || kind == 'n' || kind == 't') {
            bytes.push_back(kind == '\\' ? '\\' : kind == 'r' ? '\r' : kind == 'n' ? '\n' : '\t');
        } else {
            throw std::invalid_argument("unknown escape");
        }
    }
    return bytes;
}

// Valid UTF-8: each lead byte followed by the continuation bytes it allows.
bool isUtf8Text(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Lead lead = utf8Lead(static_cast<unsigned char>(text[i]));
        const auto length = static_cast<std::size_t>(lead.length);
        if (length == 0 || i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto b = static_cast<unsigned char>(text[i + k]);
            const bool second = k == 1;
            if (b < (second ? lead.secondMin : 0x80) || b > (second ? lead.secondMax : 0xBF)) {
                return false;
            }
        }
        i += length;
    }
    return true;
}

TEST(SessionRecordText, EscapesEverythingButPrintableTextAndValidUtf8) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string text;
    };
    const Case cases[] = {
        {"plain text", "show version", "show version"},
        {"line ends and tab", "a\r\nb\tc", "a\\r\\nb\\tc"},
        {"backslash", "C:\\dir\\x41", "C:\\\\dir\\\\x41"},
        {"escape sequence", "\x1b[2J", "\\x1b[2J"},
        {"NUL, Ctrl+C and DEL", std::string("\0\x03\x7f", 3), "\\x00\\x03\\x7f"},
        {"UTF-8 characters", "\u00e9\u20ac\U0001F600", "\u00e9\u20ac\U0001F600"},
        {"a lead byte without its continuation", "a\xC3(b", "a\\xc3(b"},
        {"a character cut at the end", "x\xF0\x9F\x98", "x\\xf0\\x9f\\x98"},
        {"a stray continuation byte", "\x80z", "\\x80z"},
        {"an overlong form", "\xC0\x80", "\\xc0\\x80"},
        {"a surrogate", "\xED\xA0\x80", "\\xed\\xa0\\x80"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        {"bytes never in UTF-8", "\xFE\xFF", "\\xfe\\xff"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(recordEscape(c.bytes), c.text);
    }
}

// Whatever the bytes, the text is one line of valid UTF-8 that gives them back exactly.
TEST(SessionRecordText, EscapedBytesAreOneLineOfTextThatGivesThemBack) {
    std::mt19937 random(20261216);
    for (int round = 0; round < 2000; ++round) {
        std::string bytes(random() % 64, '\0');
        for (char& b : bytes) b = static_cast<char>(random() % 256);
        const std::string text = recordEscape(bytes);
        ASSERT_EQ(text.find('\n'), std::string::npos);
        ASSERT_EQ(text.find('\r'), std::string::npos);
        ASSERT_TRUE(isUtf8Text(text)) << ::testing::PrintToString(text);
        ASSERT_EQ(unescape(text), bytes) << ::testing::PrintToString(text);
    }
}

TEST(SessionRecordText, TimestampsAreUtcToTheMillisecond) {
    const std::pair<RecordClock::time_point, const char*> cases[] = {
        {kStart, "2026-12-16T13:45:01.123Z"},
        {sys_days{2027y / 1 / 1} + 5ms, "2027-01-01T00:00:00.005Z"},
        {sys_days{2024y / 2 / 29} + 23h + 59min + 59s + 999ms + 999us, "2024-02-29T23:59:59.999Z"},
    };
    for (const auto& [when, text] : cases) EXPECT_EQ(recordTimestamp(when), text);
}

TEST(SessionRecordText, Lines) {
    EXPECT_EQ(recordHeaderLine(kStart, "192.0.2.10", "192.0.2.50", std::nullopt),
              "2026-12-16T13:45:01.123Z session controller 192.0.2.10 client 192.0.2.50\n");
    EXPECT_EQ(recordHeaderLine(kStart, "192.0.2.10", "fd00::5", std::string("al\nice")),
              "2026-12-16T13:45:01.123Z session controller 192.0.2.10 client fd00::5 user "
              "al\\nice\n");
    EXPECT_EQ(recordChunkLine(kStart, RecordDirection::toController, "show version\r"),
              "2026-12-16T13:45:01.123Z < show version\\r\n");
    EXPECT_EQ(recordChunkLine(kStart, RecordDirection::toBrowser, "\r\nSwitch#"),
              "2026-12-16T13:45:01.123Z > \\r\\nSwitch#\n");
    EXPECT_EQ(recordEndLine(kStart, "telnet timeout"),
              "2026-12-16T13:45:01.123Z end telnet timeout\n");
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
        {"IPv4", "192.0.2.10", "192.0.2.50", 1, "20261216-134501-192.0.2.10-from-192.0.2.50.log"},
        {"the second of a second", "192.0.2.10", "192.0.2.50", 2,
         "20261216-134501-192.0.2.10-from-192.0.2.50-2.log"},
        {"IPv6 with a zone", "fe80::1%eth0", "::1", 1, "20261216-134501-fe80--1-eth0-from---1.log"},
        {"separators and controls", "../a/b\\c", "x\ny:z", 1,
         "20261216-134501-..-a-b-c-from-x-y-z.log"},
        {"non-ASCII", "\u00e9", "1.2.3.4", 1, "20261216-134501----from-1.2.3.4.log"},
        {"cut at 64 characters", std::string(100, 'a'), "1.2.3.4", 1,
         "20261216-134501-" + std::string(64, 'a') + "-from-1.2.3.4.log"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(recordFileName(kStart, c.controller, c.client, c.attempt), c.fileName);
    }
}

}  // namespace
}  // namespace velmo
