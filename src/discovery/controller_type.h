// What a controller is, read from its serial number: the type code (the serial's first two
// bytes), whether that code is one of the known types, and whether the controller has a console
// (the K1, whose CLI the console sessions log in to). The list page, the controller list's JSON
// and the MAC lookup all decide by these functions.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace velmo {

// The known type codes, in the order the list page's labels are kept.
inline constexpr std::array<std::string_view, 7> kKnownTypeCodes{"K1", "M2", "M3", "P1",
                                                                 "P2", "P3", "PX"};

// The serial's first two bytes, compared byte for byte (case counts); empty when the serial is
// shorter than two bytes.
std::string_view typeCodeOf(std::string_view serial);

// The position of the serial's type code in kKnownTypeCodes; nullopt for every other code.
std::optional<std::size_t> knownTypeIndex(std::string_view serial);

// True exactly when the serial's type code is "K1": the controllers with a console.
bool isK1(std::string_view serial);

}  // namespace velmo
