// A record's summary from its header line and its tail, for records as the console writes them
// and for files that are damaged, cut, still being written, or not records at all.
#include "records/record_summary.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "console/session_record_text.h"

namespace velmo {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

const RecordClock::time_point kStart{seconds(1797428701)};

RecordSummary summaryOf(const std::string& file, bool running = false,
                        std::size_t tailBytes = kTailBytes) {
    RecordSummary summary;
    summary.running = running;
    readCastHeader(std::string_view(file).substr(0, kHeadBytes), summary);
    const std::size_t tailStart = file.size() > tailBytes ? file.size() - tailBytes : 0;
    readCastTail(std::string_view(file).substr(tailStart), tailStart == 0, summary);
    return summary;
}

// What the console writes reads back: the user, the size, the last event's time, the ending.
TEST(RecordSummary, ReadsWhatTheConsoleWrites) {
    const std::string header =
        castHeaderLine(kStart, {132, 43}, "192.0.2.10", "fd00::5", "alice by the sea");
    std::string events = castEventLine(878123us, CastEvent::input, "show version\r") +
                         castEventLine(927004us, CastEvent::output, "\r\nK1 v2.1\r\nSwitch#");
    const std::string ended =
        castEventLine(8376500us, CastEvent::marker, "websocket and telnet disconnected");

    const RecordSummary done = summaryOf(header + events + ended);
    EXPECT_EQ(done.user, "alice by the sea");  // the first " by " ends the addresses
    EXPECT_EQ(done.width, 132u);
    EXPECT_EQ(done.height, 43u);
    EXPECT_DOUBLE_EQ(done.duration, 8.3765);
    EXPECT_EQ(done.ended, "websocket and telnet disconnected");

    // Without its marker: running while its session runs, unfinished after (a crash).
    const RecordSummary running = summaryOf(header + events, true);
    EXPECT_DOUBLE_EQ(running.duration, 0.927004);
    EXPECT_EQ(running.ended, "running");
    EXPECT_EQ(summaryOf(header + events).ended, "unfinished");

    // A record without accounts names no user; one with only a header lasted nothing.
    const RecordSummary anonymous =
        summaryOf(castHeaderLine(kStart, {}, "192.0.2.10", "192.0.2.50", std::nullopt));
    EXPECT_EQ(anonymous.user, std::nullopt);
    EXPECT_EQ(anonymous.duration, 0);
    EXPECT_EQ(anonymous.ended, "unfinished");

    // A long record is read from its tail only: the partial first line of the tail is skipped.
    std::string longRecord = header;
    for (int i = 0; i < 5000; ++i) {
        longRecord +=
            castEventLine(microseconds(i * 1000), CastEvent::output, "line of output\r\n");
    }
    longRecord += castEventLine(6s, CastEvent::marker, "record cut: it reached half the cap");
    const RecordSummary cut = summaryOf(longRecord);
    EXPECT_EQ(cut.user, "alice by the sea");
    EXPECT_DOUBLE_EQ(cut.duration, 6);
    EXPECT_EQ(cut.ended, "record cut: it reached half the cap");
}

// A record being written may end in half a line: the last whole event counts. A damaged or
// foreign file gives what parses and nothing else.
TEST(RecordSummary, DamagedFilesGiveWhatParses) {
    const std::string header = castHeaderLine(kStart, {}, "192.0.2.10", "192.0.2.50", "bob");
    struct Case {
        std::string name;
        std::string file;
        std::optional<std::string> user;
        unsigned width;
        double duration;
        std::string ended;
    } cases[] = {
        {"half a last line", header + "[1.5, \"o\", \"a\"]\n[2.5, \"o\", \"b", "bob", 80, 1.5,
         "unfinished"},
        {"a last line without its LF", header + "[1.5, \"o\", \"a\"]\n[2.5, \"m\", \"gone\"]",
         "bob", 80, 2.5, "gone"},
        {"a marker before other events", header + "[1, \"m\", \"cut\"]\n[2, \"o\", \"x\"]\n", "bob",
         80, 2, "cut"},
        {"events of the wrong shape",
         header + "[3, \"x\", \"a\"]\n[-1, \"o\", \"a\"]\n[\"4\", \"o\", \"a\"]\n[5, \"o\"]\n"
                  "[6, \"oo\", \"a\"]\n[7, \"m\", 8]\n{\"time\": 9}\n",
         "bob", 80, 0, "unfinished"},
        {"no header", "[1, \"o\", \"a\"]\n", std::nullopt, 0, 1, "unfinished"},
        {"another version",
         R"({"version": 3, "width": 90, "title": "a from b by c"})"
         "\n",
         std::nullopt, 0, 0, "unfinished"},
        {"sizes out of range",
         R"({"version": 2, "width": -5, "height": 1e9, "title": "a from b by "})"
         "\n",
         std::nullopt, 0, 0, "unfinished"},
        {"a title that is no string",
         R"({"version": 2, "width": 100, "title": ["by x"]})"
         "\n",
         std::nullopt, 100, 0, "unfinished"},
        {"binary junk", std::string("\x00\xff\n\xfe[1,\n\n\n", 9), std::nullopt, 0, 0,
         "unfinished"},
        {"empty", "", std::nullopt, 0, 0, "unfinished"},
        {"only LFs", std::string(1000, '\n'), std::nullopt, 0, 0, "unfinished"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RecordSummary summary = summaryOf(c.file);
        EXPECT_EQ(summary.user, c.user);
        EXPECT_EQ(summary.width, c.width);
        EXPECT_DOUBLE_EQ(summary.duration, c.duration);
        EXPECT_EQ(summary.ended, c.ended);
    }
}

// What a file says is bounded before it reaches the page.
TEST(RecordSummary, LongTextsAreCutAtACharacter) {
    const std::string user(300, 'u');
    std::string reason;
    for (int i = 0; i < 300; ++i) reason += "\u00e9";  // two bytes each
    const std::string file = castHeaderLine(kStart, {}, "192.0.2.10", "192.0.2.50", user) +
                             castEventLine(1s, CastEvent::marker, reason);
    const RecordSummary summary = summaryOf(file);
    ASSERT_TRUE(summary.user);
    EXPECT_LE(summary.user->size(), 64u + 3);
    EXPECT_LE(summary.ended.size(), kMaxEndedText + 3);
    EXPECT_EQ(summary.ended.substr(0, 4), "\u00e9\u00e9");
    EXPECT_EQ(summary.ended.substr(summary.ended.size() - 5), "\u00e9\u2026");
}

}  // namespace
}  // namespace velmo
