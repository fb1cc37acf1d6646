// The telnet layer of a console connection, without I/O: the fixed opening announcement and the
// command filter that turns one read into its data bytes and the answers to write back.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace velmo {

// Written once right after the connect, each entry as its own write, in this order:
// WILL TERMINAL-TYPE, WILL NAWS, WONT TERMINAL-SPEED, WONT NEW-ENVIRON,
// WONT X-DISPLAY-LOCATION, WILL ECHO, DONT ECHO.
inline constexpr std::array<std::string_view, 7> kTelnetAnnouncement = {
    std::string_view("\xFF\xFB\x18", 3), std::string_view("\xFF\xFB\x1F", 3),
    std::string_view("\xFF\xFC\x20", 3), std::string_view("\xFF\xFC\x27", 3),
    std::string_view("\xFF\xFC\x23", 3), std::string_view("\xFF\xFB\x01", 3),
    std::string_view("\xFF\xFE\x01", 3),
};

struct TelnetFiltered {
    std::string data;                  // the read's data bytes, in order; may be empty
    std::vector<std::string> answers;  // replies to requests, in read order; one write each
};

// Filters ONE read on its own; nothing carries over between reads, so a command sequence cut by
// the end of the read is dropped as far as it goes and never answered.
// Answered: DO NAWS, SB TERMINAL-TYPE SEND SE, DO ECHO, WILL ECHO. Every other command is dropped
// unanswered. IAC IAC yields one data byte 0xFF.
TelnetFiltered filterTelnetRead(std::string_view read);

}  // namespace velmo
