#include "console/utf8_framer.h"

#include <cstdint>
#include <cstring>
#include <utility>

#include "common/utf8.h"

namespace velmo {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool inRange(unsigned char b, unsigned char min, unsigned char max) {
    return b >= min && b <= max;
}

// The end of the run of ASCII bytes that starts at `pos`.
std::size_t asciiEnd(std::string_view text, std::size_t pos) {
    constexpr std::uint64_t kHighBits = 0x8080808080808080u;
    for (std::uint64_t word; pos + sizeof word <= text.size(); pos += sizeof word) {
        std::memcpy(&word, text.data() + pos, sizeof word);
        if (word & kHighBits) break;
    }
    while (pos < text.size() && static_cast<unsigned char>(text[pos]) < 0x80) ++pos;
    return pos;
}

}  // namespace

std::string Utf8Framer::frame(std::string_view chunk) {
    std::string joined;  // only when a character cut by the last chunk continues here
    std::string_view input = chunk;
    if (!held_.empty()) {
        joined = std::exchange(held_, std::string());
        joined.append(chunk);
        input = joined;
    }

    // Valid bytes are copied in runs, from `copied` up to the next byte that needs replacing or
    // holding back: console text is mostly ASCII, which is skipped a word at a time.
    std::string out;
    out.reserve(input.size());
    std::size_t copied = 0;
    std::size_t pos = 0;
    while (pos < input.size()) {
        pos = asciiEnd(input, pos);
        if (pos == input.size()) break;
        const Utf8Lead lead = utf8Lead(static_cast<unsigned char>(input[pos]));
        // Count the bytes that continue the character as far as they are valid.
        std::size_t valid = 1;
        while (lead.length != 0 && valid < static_cast<std::size_t>(lead.length) &&
               pos + valid < input.size()) {
            const auto b = static_cast<unsigned char>(input[pos + valid]);
            const bool ok =
                valid == 1 ? inRange(b, lead.secondMin, lead.secondMax) : inRange(b, 0x80, 0xBF);
            if (!ok) break;
            ++valid;
        }
        if (valid != static_cast<std::size_t>(lead.length)) {
            out.append(input, copied, pos - copied);
            if (lead.length != 0 && pos + valid == input.size()) {
                held_.assign(input, pos, valid);  // cut by the end of the chunk: wait for the rest
            } else {
                out.append(kReplacement);  // the valid start so far is one maximal subpart
            }
            copied = pos + valid;
        }
        pos += valid;
    }
    out.append(input, copied);
    return out;
}

std::string Utf8Framer::flush() {
    if (held_.empty()) return {};
    held_.clear();
    return std::string(kReplacement);
}

}  // namespace velmo
