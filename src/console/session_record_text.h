// The text of a console session's record: its file name and its lines. A record is a text file
// of one header line, one line per relayed chunk and one end line, each starting with the UTC
// time to the millisecond:
//
//   2026-12-16T13:45:01.123Z session controller 192.0.2.10 client 192.0.2.50 user alice
//   2026-12-16T13:45:02.001Z < show version\r
//   2026-12-16T13:45:02.050Z > \r\nK1 v2.1\r\nSwitch#
//   2026-12-16T13:45:09.500Z end websocket and telnet disconnected
//
// "<" is what the browser sent to the controller, ">" the console text the browser was shown.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace velmo {

using RecordClock = std::chrono::system_clock;

// The bytes as one line of text: backslash as \\, CR, LF and TAB as \r, \n, \t, every other
// control byte (below 0x20, and 0x7F) and every byte that is not part of a valid UTF-8 character
// as \xHH with lower-case digits. Valid UTF-8 characters stay as they are, so the escaped text is
// valid UTF-8 and holds no line break; unescaping it gives back the bytes exactly.
std::string recordEscape(std::string_view bytes);

// The time as a record shows it: "2026-12-16T13:45:01.123Z" (UTC, milliseconds).
std::string recordTimestamp(RecordClock::time_point when);

// The name of a record file: "20261216-134501-CONTROLLER-from-CLIENT.log" from the UTC start,
// with "-N" before ".log" for `attempt` N > 1 (the next free name when two sessions of the same
// pair start in the same second). The addresses keep their letters, digits and dots; every other
// character (the colons of IPv6, a zone's '%') becomes '-', and each is cut at 64 characters, so
// the name is a plain file name on every platform whatever it is given.
std::string recordFileName(RecordClock::time_point start, std::string_view controller,
                           std::string_view client, unsigned attempt);

// The record's lines, each ending in LF. The user, when the session has one, is escaped like the
// chunks.
std::string recordHeaderLine(RecordClock::time_point when, std::string_view controller,
                             std::string_view client, const std::optional<std::string>& user);

enum class RecordDirection { toController, toBrowser };
std::string recordChunkLine(RecordClock::time_point when, RecordDirection direction,
                            std::string_view bytes);
std::string recordEndLine(RecordClock::time_point when, std::string_view reason);

}  // namespace velmo
