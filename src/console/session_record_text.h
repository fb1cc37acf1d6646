// The text of a console session's record: its file name and its lines. A record is an asciicast
// v2 file (newline-delimited JSON, played by `asciinema play` and by asciinema-player): a header
// object, then one event array per relayed chunk, times in seconds since the start to the
// microsecond, and a last marker event with how the session ended:
//
//   {"version": 2, "width": 80, "height": 24, "timestamp": 1797428701, "title": "192.0.2.10 from
//   192.0.2.50 by alice"} [0.878123, "i", "show version\r"] [0.927004, "o", "\r\nK1
//   v2.1\r\nSwitch#"] [8.376500, "m", "websocket and telnet disconnected"]
//
// "o" is console text as the browser was shown it, "i" what the browser sent to the controller.
// Strings are JSON strings of the bytes (common/json_text.h): console text is always valid
// UTF-8; a browser's bytes that are not become U+FFFD.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace velmo {

using RecordClock = std::chrono::system_clock;

// The terminal size a record is played at: what the page reported when it opened the session.
struct CastSize {
    unsigned width = 80;
    unsigned height = 24;
};

// The name of a record file: "20261216-134501-CONTROLLER-from-CLIENT.cast" from the UTC start,
// with "-N" before ".cast" for `attempt` N > 1 (the next free name when two sessions of the same
// pair start in the same second). The addresses keep their letters, digits and dots; every other
// character (the colons of IPv6, a zone's '%') becomes '-', and each is cut at 64 characters, so
// the name is a plain file name on every platform whatever it is given.
std::string recordFileName(RecordClock::time_point start, std::string_view controller,
                           std::string_view client, unsigned attempt);

// The header line, ending in LF: the size, the start in whole seconds since 1970 (UTC), and a
// title naming the controller, the client and, when the session has one, the user.
std::string castHeaderLine(RecordClock::time_point start, CastSize size,
                           std::string_view controller, std::string_view client,
                           const std::optional<std::string>& user);

enum class CastEvent : char { output = 'o', input = 'i', marker = 'm' };

// One event line, ending in LF, `since` after the start.
std::string castEventLine(std::chrono::microseconds since, CastEvent kind, std::string_view text);

}  // namespace velmo
