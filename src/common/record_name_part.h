// How an address appears in a session record's file name: its letters, digits and dots as they
// are, every other character (the colons of IPv6, a zone's '%') as '-', so the name is a plain
// file name on every platform. The console names records by it; the records page reads the
// names, and matches addresses against them, by the same rule.
#pragma once

#include <string>
#include <string_view>

namespace velmo {

// A letter, a digit or a dot: kept as it is in a name.
constexpr bool isPlainNameByte(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.';
}

// `address` with every byte that is not plain written as '-'.
inline std::string recordNamePart(std::string_view address) {
    std::string part(address);
    for (char& c : part) {
        if (!isPlainNameByte(c)) c = '-';
    }
    return part;
}

}  // namespace velmo
