// Percent-decoding of URL components.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmo {

// The value of a hexadecimal digit, or -1 when `c` is none.
int hexDigitValue(char c);

// Replaces every "%XX" by the byte it names; with `plusIsSpace` (query components) '+' becomes a
// space too. Returns nullopt when a '%' is not followed by two hexadecimal digits.
std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace);

}  // namespace velmo
