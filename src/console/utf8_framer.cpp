#include "console/utf8_framer.h"

#include <utility>

namespace velmo {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

struct LeadByte {
    int length;               // bytes of the whole character; 0 when this byte never starts one
    unsigned char secondMin;  // the allowed range of the second byte, which rules out
    unsigned char secondMax;  // overlongs, surrogates and code points above U+10FFFF
};

LeadByte leadByte(unsigned char b) {
    if (b < 0x80) return {1, 0, 0};
    if (b < 0xC2) return {0, 0, 0};  // continuation byte, or overlong 2-byte start
    if (b < 0xE0) return {2, 0x80, 0xBF};
    if (b == 0xE0) return {3, 0xA0, 0xBF};
    if (b == 0xED) return {3, 0x80, 0x9F};
    if (b < 0xF0) return {3, 0x80, 0xBF};
    if (b == 0xF0) return {4, 0x90, 0xBF};
    if (b < 0xF4) return {4, 0x80, 0xBF};
    if (b == 0xF4) return {4, 0x80, 0x8F};
    return {0, 0, 0};
}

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
        const LeadByte lead = leadByte(static_cast<unsigned char>(input[pos]));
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
