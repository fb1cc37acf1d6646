/*
 * Cuts the value first and escapes it after, so the limit counts input bytes: 256 control bytes
 * still become 1024 characters.
 */
#include "common/log_text.h"

namespace velmo {

namespace {

bool isControl(unsigned char byte) {
    return byte < 0x20 || byte == 0x7F;
}

}  // namespace

std::string logValue(std::string_view value) {
    const bool cut = value.size() > kLogValueLimit;
    if (cut) value = value.substr(0, kLogValueLimit);

    static constexpr char kHexDigits[] = "0123456789ABCDEF";
    std::string out;
    // Exact for a value without control bytes; each one escaped takes four characters instead of
    // one, and the string then grows.
    out.reserve(value.size() + (cut ? 3 : 0));
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (!isControl(byte)) {
            out.push_back(c);
            continue;
        }
        out += "\\x";
        out.push_back(kHexDigits[byte >> 4]);
        out.push_back(kHexDigits[byte & 0x0F]);
    }
    if (cut) out += "...";
    return out;
}

}  // namespace velmo
