/*
 * Classifies a controller by the leading code of its serial, with typeCodeOf as the shared step.
 */
#include "discovery/controller_type.h"

#include <algorithm>

namespace velmo {

std::string_view typeCodeOf(std::string_view serial) {
    return serial.size() >= 2 ? serial.substr(0, 2) : std::string_view();
}

std::optional<std::size_t> knownTypeIndex(std::string_view serial) {
    // A serial that is too short yields an empty code, which equals no table entry.
    const auto found =
        std::find(kKnownTypeCodes.begin(), kKnownTypeCodes.end(), typeCodeOf(serial));
    if (found == kKnownTypeCodes.end()) return std::nullopt;
    return static_cast<std::size_t>(found - kKnownTypeCodes.begin());
}

bool isK1(std::string_view serial) {
    return typeCodeOf(serial) == "K1";
}

}  // namespace velmo
