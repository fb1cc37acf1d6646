#include "common/json_text.h"

#include <cstdio>

#include "common/utf8.h"

namespace velmo {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The character that starts at a byte from 0x80: either complete and well formed (its whole
// length), or a maximal invalid subpart (at least 1 byte) that one U+FFFD replaces.
struct Utf8Piece {
    std::size_t length;
    bool valid;
};

Utf8Piece utf8PieceAt(std::string_view text, std::size_t at) {
    const Utf8Lead lead = utf8Lead(static_cast<unsigned char>(text[at]));
    const auto length = static_cast<std::size_t>(lead.length);
    std::size_t valid = 1;
    while (valid < length && at + valid < text.size()) {
        const auto b = static_cast<unsigned char>(text[at + valid]);
        const unsigned char min = valid == 1 ? lead.secondMin : 0x80;
        const unsigned char max = valid == 1 ? lead.secondMax : 0xBF;
        if (b < min || b > max) break;
        ++valid;
    }
    return {valid, length != 0 && valid == length};
}

// A control character below 0x20: its two-character escape where JSON has one, else \u00XX.
void appendControl(std::string& out, char c) {
    constexpr std::string_view kShort = "\b\t\n\f\r";
    constexpr std::string_view kShortLetters = "btnfr";
    if (const std::size_t at = kShort.find(c); at != std::string_view::npos) {
        out += '\\';
        out += kShortLetters[at];
        return;
    }
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
    out += escaped;
}

}  // namespace

std::string jsonString(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (std::size_t at = 0; at < text.size();) {
        const char c = text[at];
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80) {
            const Utf8Piece piece = utf8PieceAt(text, at);
            if (piece.valid) {
                out.append(text, at, piece.length);
            } else {
                out += kReplacement;
            }
            at += piece.length;
            continue;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            appendControl(out, c);
        } else {
            out += c;
        }
        ++at;
    }
    out += '"';
    return out;
}

}  // namespace velmo
