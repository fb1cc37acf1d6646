// Range header values for tests that ask for many ranges at once.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmo::testing {

// "bytes=part,part,..." with `count` copies of `part`.
inline std::string repeatedRanges(std::string_view part, std::size_t count) {
    std::string header = "bytes=";
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) header += ',';
        header += part;
    }
    return header;
}

}  // namespace velmo::testing
