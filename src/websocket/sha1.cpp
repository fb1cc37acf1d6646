/*
 * Hashes a byte string to a 20-byte SHA-1 digest, working wholly in memory. The message is copied
 * and padded to a multiple of 64 bytes, then its blocks are folded in order into five 32-bit words
 * that carry the result from one block to the next. Those words, written out big-endian, are the
 * digest.
 */
#include "websocket/sha1.h"

#include <algorithm>
#include <bit>

namespace velmo {
namespace {

// Runs the compression function over one 64-byte block.
void compressBlock(std::array<std::uint32_t, 5>& state, const std::uint8_t* block) {
    std::array<std::uint32_t, 80> w{};
    for (int i = 0; i < 16; ++i) {
        // Big-endian whatever the host's byte order: the bytes 61 62 63 80 give 0x61626380.
        w[i] = std::uint32_t{block[4 * i]} << 24 | std::uint32_t{block[4 * i + 1]} << 16 |
               std::uint32_t{block[4 * i + 2]} << 8 | std::uint32_t{block[4 * i + 3]};
    }
    for (int i = 16; i < 80; ++i) {
        w[i] = std::rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    }
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    for (int i = 0; i < 80; ++i) {
        std::uint32_t f = 0;
        std::uint32_t k = 0;
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDC;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6;
        }
        const std::uint32_t next = std::rotl(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = std::rotl(b, 30);
        b = a;
        a = next;
    }
    // Adding to the words the block began with chains the blocks, so their order matters.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
}

}  // namespace

Sha1Digest sha1(std::string_view data) {
    std::array<std::uint32_t, 5> state{0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};

    // The message, then 0x80, zeros up to 56 bytes modulo 64, then the bit length big-endian.
    std::string padded(data);
    const std::uint64_t bitLength = std::uint64_t{data.size()} * 8;
    // A 3-byte message gets 0x80, 52 zeros and 8 length bytes, 64 in all. A 56-byte one is past 56
    // after the 0x80, so it fills up to 120 and takes two blocks.
    padded.push_back(static_cast<char>(0x80));
    while (padded.size() % 64 != 56) padded.push_back('\0');
    for (int shift = 56; shift >= 0; shift -= 8) {
        padded.push_back(static_cast<char>((bitLength >> shift) & 0xFF));
    }

    const auto* bytes = reinterpret_cast<const std::uint8_t*>(padded.data());
    for (std::size_t offset = 0; offset < padded.size(); offset += 64) {
        compressBlock(state, bytes + offset);
    }

    Sha1Digest digest{};
    for (std::size_t i = 0; i < digest.size(); ++i) {
        // For i = 5 this is state[1] >> 16, the second-highest byte of the second word.
        digest[i] = static_cast<std::uint8_t>(state[i / 4] >> (24 - 8 * (i % 4)));
    }
    return digest;
}

}  // namespace velmo
