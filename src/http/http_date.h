// HTTP dates (RFC 7231): the IMF-fixdate the server writes, and the three forms it accepts.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace velmo {

// "Sun, 06 Nov 1994 08:49:37 GMT", always in GMT.
std::string formatHttpDate(std::chrono::sys_seconds time);

// Reads an IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT"), an RFC 850 date
// ("Sunday, 06-Nov-94 08:49:37 GMT") or an asctime date ("Sun Nov  6 08:49:37 1994"). Day and
// month names match without regard to case; the weekday is checked to be a name, not against the
// date. Returns nullopt for anything else, out-of-range fields included.
std::optional<std::chrono::sys_seconds> parseHttpDate(std::string_view text);

}  // namespace velmo
