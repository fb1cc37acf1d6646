/*
 * Checks SHA-1 and Base64 encoding against known vectors, each from a table of inputs and expected
 * text. Digests are turned into hex first, so that the tables can hold them as published and a
 * failure prints something readable.
 */
#include "websocket/sha1.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace velmo {
namespace {

std::string hex(const Sha1Digest& digest) {
    std::string text;
    for (std::uint8_t byte : digest) {
        // Two digits and the terminating zero that snprintf writes.
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", byte);
        text += pair;
    }
    return text;
}

TEST(Sha1, MatchesKnownDigests) {
    struct Case {
        std::string message;
        std::string_view digest;
    };
    // Padding adds one byte and an 8-byte length: 55 + 1 + 8 fills a 64-byte block exactly, 56
    // needs a second block, and 64 is followed by a block of padding alone.
    const Case cases[] = {
        // FIPS 180 examples: one block, two blocks, many blocks.
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        // Around the block boundary: the length field fits, spills over, a full block.
        {std::string(55, 'a'), "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
        {std::string(56, 'a'), "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
        {std::string(64, 'a'), "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
    };
    for (const Case& c : cases) {
        // The size names the case; the text itself may be a million letters.
        SCOPED_TRACE(c.message.size());
        EXPECT_EQ(hex(sha1(c.message)), c.digest);
    }
}

TEST(Base64Encode, MatchesRfc4648Vectors) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::string_view text;
    };
    // Three bytes make four letters, and a rest of one or two is padded with "==" or "=". FF FE FD
    // splits into 63, 63, 59, 61, which is "//79".
    const Case cases[] = {
        {{}, ""},
        {{'f'}, "Zg=="},
        {{'f', 'o'}, "Zm8="},
        {{'f', 'o', 'o'}, "Zm9v"},
        {{'f', 'o', 'o', 'b'}, "Zm9vYg=="},
        {{'f', 'o', 'o', 'b', 'a'}, "Zm9vYmE="},
        {{'f', 'o', 'o', 'b', 'a', 'r'}, "Zm9vYmFy"},
        // The last two letters of the alphabet, and zero bits.
        {{0xFF, 0xFE, 0xFD, 0x00}, "//79AA=="},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(base64Encode(c.bytes), c.text);
    }
}

}  // namespace
}  // namespace velmo
