// MAC address texts: the normalised form a lookup searches for, and the entry lines of a
// controller's port-5 MAC address table.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmo {

// The first 17 bytes of `text` with ':' at positions 2, 5, 8, 11 and 14, whatever stood there,
// and ASCII upper-case letters lowered; nullopt when `text` is shorter than 17 bytes.
std::optional<std::string> normalizeMac(std::string_view text);

// The MAC address of an entry line: a line of at least 34 bytes with "Gi1/0/5" at bytes 27..33.
// The MAC is the text before the first space (the whole line without one, empty when the line
// begins with a space). nullopt for every other line. A CR at the line's end is part of it.
std::optional<std::string_view> entryLineMac(std::string_view line);

// The MAC addresses of the entry lines of a MAC-table reply split at every LF, in order.
std::vector<std::string_view> macTableEntries(std::string_view reply);

}  // namespace velmo
