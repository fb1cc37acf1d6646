// Text written into JSON documents that this service builds itself (small answers such as the
// controller list), without a JSON library: only strings need care.
#pragma once

#include <string>
#include <string_view>

namespace velmo {

// `text` as a JSON string, quotes included. '"' and '\' are escaped, the control characters
// below 0x20 are written as \b, \t, \n, \f, \r or \u00XX (lower-case hex); every other valid
// UTF-8 character stays as it is. Bytes that are not UTF-8 (stray continuation bytes, overlongs,
// surrogates, code points above U+10FFFF, a character cut short) become U+FFFD, one per maximal
// invalid subpart as WHATWG and Unicode decoders count them, so the result is always valid
// UTF-8 and a JSON parser reads the same text a browser would show for the bytes.
std::string jsonString(std::string_view text);

}  // namespace velmo
