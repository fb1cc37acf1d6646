// The standard logger: every message becomes one line on standard error,
// "YYYY/MM/DD HH:MM:SS " + message + LF (the LF only when the message lacks one), local time.
//
// logLine may be called from any thread; a line is written with a single write under a lock,
// so lines from different threads never interleave.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace velmo {

// Where finished lines go. The process uses the standard-error sink; tests install their own
// to read what was logged.
class LogSink {
  public:
    virtual ~LogSink() = default;
    // Receives one complete line, prefix and LF included. Calls are serialised by the logger.
    virtual void write(std::string_view line) = 0;
};

// Writes one line through the current sink.
void logLine(std::string_view message);

// Formats a line as the standard logger writes it, for the given local broken-down time.
std::string formatLogLine(int year, int month, int day, int hour, int minute, int second,
                          std::string_view message);

// Replaces the sink; returns the previous one. Passing nullptr restores standard error.
std::shared_ptr<LogSink> setLogSink(std::shared_ptr<LogSink> sink);

}  // namespace velmo
