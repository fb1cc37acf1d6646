// Standard base64 (RFC 4648 section 4, alphabet A-Z a-z 0-9 + /) in both directions.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmo {

enum class Base64Padding { kPadded, kUnpadded };

// The base64 text of `bytes`; kPadded fills the last group with "=" to four characters.
std::string base64Encode(std::span<const unsigned char> bytes,
                         Base64Padding padding = Base64Padding::kPadded);

// The bytes of `text`, which may come with or without its "=" padding, or nullopt when it is not
// base64: a byte outside the alphabet, a length no encoding has, padding in the middle or of the
// wrong length, or bits left over in the last character (so each byte string has one text).
std::optional<std::vector<unsigned char>> base64Decode(std::string_view text);

}  // namespace velmo
