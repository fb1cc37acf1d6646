#include "console/utf8_framer.h"

#include <utility>

#include "common/utf8.h"

namespace velmo {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool inRange(unsigned char b, unsigned char min, unsigned char max) {
    return b >= min && b <= max;
}

}  // namespace

std::string Utf8Framer::frame(std::string_view chunk) {
    std::string input = std::exchange(held_, std::string());
    input.append(chunk);

    std::string out;
    out.reserve(input.size());
    std::size_t pos = 0;
    while (pos < input.size()) {
        const Utf8Lead lead = utf8Lead(static_cast<unsigned char>(input[pos]));
        if (lead.length == 0) {
            out.append(kReplacement);
            ++pos;
            continue;
        }
        // Count the bytes that continue the character as far as they are valid.
        std::size_t valid = 1;
        while (valid < static_cast<std::size_t>(lead.length) && pos + valid < input.size()) {
            const auto b = static_cast<unsigned char>(input[pos + valid]);
            const bool ok =
                valid == 1 ? inRange(b, lead.secondMin, lead.secondMax) : inRange(b, 0x80, 0xBF);
            if (!ok) break;
            ++valid;
        }
        if (valid == static_cast<std::size_t>(lead.length)) {
            out.append(input, pos, valid);
        } else if (pos + valid == input.size()) {
            held_.assign(input, pos, valid);  // cut by the end of the chunk: wait for the rest
        } else {
            out.append(kReplacement);  // the valid start so far is one maximal subpart
        }
        pos += valid;
    }
    return out;
}

std::string Utf8Framer::flush() {
    if (held_.empty()) return {};
    held_.clear();
    return std::string(kReplacement);
}

}  // namespace velmo
