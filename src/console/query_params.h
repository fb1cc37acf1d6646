// Which controller a console WebSocket names, from the query of its upgrade URL.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/url_query.h"

namespace velmo {

struct ConsoleTarget {
    std::string address;  // from ip, IP or Ip; empty when none is given
    std::string mac;      // from cam5, CAM5 or Cam5; empty when none is given
};

// Each value is the first non-empty one among its names, tried in the order above, where each
// name counts with its first value only. Names in other letter case (iP, cAm5) are not looked at.
ConsoleTarget chooseConsoleTarget(std::string_view query);

// The terminal's size as the page reports it when it opens the session.
struct TerminalSize {
    unsigned cols = 0;
    unsigned rows = 0;
};

// From "cols" and "rows" (the first of each, decimal digits only, each 1 to kMaxTerminalSide);
// nullopt when either is missing or not such a number.
inline constexpr unsigned kMaxTerminalSide = 1000;
std::optional<TerminalSize> reportedTerminalSize(std::string_view query);

}  // namespace velmo
