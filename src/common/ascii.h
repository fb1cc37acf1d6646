// ASCII letter case, the way protocols compare their tokens: only A-Z and a-z are folded, every
// other byte compares as itself, whatever the locale.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace velmo {

constexpr char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string lowerAscii(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return lowerAscii(c); });
    return lower;
}

// The C0 control bytes and DEL, which protocols and names keep out of their text.
constexpr bool isAsciiControl(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

constexpr bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return lowerAscii(x) == lowerAscii(y);
           });
}

// The text with its first letter in lower case, as error texts read inside a longer line.
inline std::string lowerFirst(std::string text) {
    if (!text.empty()) text[0] = lowerAscii(text[0]);
    return text;
}

}  // namespace velmo
