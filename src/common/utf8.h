// What a UTF-8 lead byte allows: how long its character is and which second bytes may follow,
// which rules out overlong forms, surrogates and code points above U+10FFFF.
#pragma once

namespace velmo {

struct Utf8Lead {
    int length = 0;  // bytes of the whole character; 0 when this byte never starts one
    unsigned char secondMin = 0x80;
    unsigned char secondMax = 0xBF;
};

constexpr Utf8Lead utf8Lead(unsigned char b) {
    if (b < 0x80) return {1, 0, 0};
    if (b < 0xC2) return {};  // a continuation byte, or an overlong 2-byte start
    if (b < 0xE0) return {2, 0x80, 0xBF};
    if (b == 0xE0) return {3, 0xA0, 0xBF};
    if (b == 0xED) return {3, 0x80, 0x9F};
    if (b < 0xF0) return {3, 0x80, 0xBF};
    if (b == 0xF0) return {4, 0x90, 0xBF};
    if (b < 0xF4) return {4, 0x80, 0xBF};
    if (b == 0xF4) return {4, 0x80, 0x8F};
    return {};
}

}  // namespace velmo
