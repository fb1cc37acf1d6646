/*
 * Checks the text of a log line and that lines logged at once from several threads stay whole. One
 * test compares formatted lines with fixed expectations; the other installs a sink that keeps
 * lines in memory and inspects them after eight threads have logged. The sink is shared by the
 * process, so the previous one is put back at the end.
 */
#include "common/logger.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace velmo {
namespace {

TEST(Logger, FormatsOneLinePerMessage) {
    struct Case {
        const char* message;
        const char* line;
    };
    const Case cases[] = {
        {"websocket connected", "2026/03/04 05:06:07 websocket connected\n"},
        {"ends in LF\n", "2026/03/04 05:06:07 ends in LF\n"},
        {"", "2026/03/04 05:06:07 \n"},
        {"two\nlines", "2026/03/04 05:06:07 two\nlines\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatLogLine(2026, 3, 4, 5, 6, 7, c.message), c.line);
    }
    // A year below 1000 is padded to four digits, which keeps the prefix at 20 characters.
    EXPECT_EQ(formatLogLine(999, 12, 31, 23, 59, 59, "x"), "0999/12/31 23:59:59 x\n");
}

class CapturingSink final : public LogSink {
  public:
    void write(std::string_view line) override {
        // Guards the vector against concurrent appends; the test reads it without the lock, after
        // joining the writers.
        std::lock_guard lock(mutex_);
        lines.emplace_back(line);
    }
    std::mutex mutex_;
    std::vector<std::string> lines;
};

TEST(Logger, LinesFromManyThreadsNeverInterleave) {
    auto sink = std::make_shared<CapturingSink>();
    auto previous = setLogSink(sink);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i)
                logLine("thread " + std::to_string(t) + " message " + std::to_string(i));
        });
    }
    for (auto& th : threads) th.join();
    setLogSink(previous);

    // Each captured line is one whole message: prefix, text, one LF at the end and none inside.
    const auto isWholeLine = [](const std::string& line) {
        // Date and time take 19 characters and a blank follows, so the text starts at 20. "thread
        // 3" is 8 characters long, hence " message " at 8: thread numbers must stay one digit.
        const std::string_view text = std::string_view(line).substr(20);
        return line.size() > 21 && line[4] == '/' && line[19] == ' ' && line.back() == '\n' &&
               line.find('\n') == line.size() - 1 && text.rfind("thread ", 0) == 0 &&
               text.find(" message ") == 8;
    };
    ASSERT_EQ(sink->lines.size(), 8u * 200u);
    for (const auto& line : sink->lines) EXPECT_TRUE(isWholeLine(line)) << line;
}

}  // namespace
}  // namespace velmo
