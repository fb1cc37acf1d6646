// Values from requests made safe to write into a log line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmo {

// The most bytes of one value that a log line carries.
inline constexpr std::size_t kLogValueLimit = 256;

// A value that came from a request (a query value, an address or host text) as a log line shows
// it: cut at kLogValueLimit bytes, with "..." after it when it was longer, then every control byte
// (below 0x20, and 0x7F) written as \xHH with upper-case digits (LF becomes \x0A, ESC \x1B). A
// value can then neither forge a line of its own nor send terminal controls to whoever reads the
// log. Every other byte, bytes from 0x80 and backslashes included, stays as it is, so a plain
// value is logged as it came.
std::string logValue(std::string_view value);

}  // namespace velmo
