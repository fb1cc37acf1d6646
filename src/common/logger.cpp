/*
 * Stamps messages with local time and passes each finished line to one shared sink. logLine takes
 * the time and formats before it locks the mutex, so the lock covers just the sink's write, and
 * lines from different threads may land slightly out of time order. setLogSink swaps under the
 * same mutex: it waits for a write in progress, and once it returns no further line reaches the
 * old sink.
 */
#include "common/logger.h"

#include <cstdio>
#include <mutex>

#include "common/local_time.h"

namespace velmo {
namespace {

class StderrSink final : public LogSink {
  public:
    void write(std::string_view line) override {
        // Standard error is unbuffered: one fwrite of the whole line keeps it in one piece.
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    }
};

struct LoggerState {
    std::mutex mutex;
    std::shared_ptr<LogSink> sink = std::make_shared<StderrSink>();  // guarded by mutex
};

LoggerState& state() {
    // Built on first use, so logging already works while other static objects are being
    // initialised.
    static LoggerState s;
    return s;
}

void appendTwoDigits(std::string& out, int v) {
    out.push_back(static_cast<char>('0' + (v / 10) % 10));
    out.push_back(static_cast<char>('0' + v % 10));
}

}  // namespace

std::string formatLogLine(int year, int month, int day, int hour, int minute, int second,
                          std::string_view message) {
    std::string line;
    // 20 bytes of prefix and one for the LF.
    line.reserve(21 + message.size());
    // The year goes out as two pairs: 2024 gives 20, then 24.
    appendTwoDigits(line, year / 100);
    appendTwoDigits(line, year % 100);
    line.push_back('/');
    appendTwoDigits(line, month);
    line.push_back('/');
    appendTwoDigits(line, day);
    line.push_back(' ');
    appendTwoDigits(line, hour);
    line.push_back(':');
    appendTwoDigits(line, minute);
    line.push_back(':');
    appendTwoDigits(line, second);
    line.push_back(' ');
    line.append(message);
    if (message.empty() || message.back() != '\n') line.push_back('\n');
    return line;
}

void logLine(std::string_view message) {
    const LocalTime t = localTimeNow();
    const std::string line =
        formatLogLine(t.year, t.month, t.day, t.hour, t.minute, t.second, message);
    LoggerState& s = state();
    std::lock_guard lock(s.mutex);
    // Runs with the mutex held, and it is not recursive: a sink must not call logLine or
    // setLogSink from write.
    s.sink->write(line);
}

std::shared_ptr<LogSink> setLogSink(std::shared_ptr<LogSink> sink) {
    LoggerState& s = state();
    std::lock_guard lock(s.mutex);
    if (!sink) sink = std::make_shared<StderrSink>();
    s.sink.swap(sink);
    // After the swap the parameter holds the previous sink.
    return sink;
}

}  // namespace velmo
