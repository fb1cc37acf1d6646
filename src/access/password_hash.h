// Password hashes: PBKDF2-HMAC-SHA256 from the platform's cryptography library (libcrypto on
// POSIX, CNG on Windows), stored as self-describing text
//     pbkdf2-sha256$ITERATIONS$SALT$HASH
// with SALT (16 bytes) and HASH (32 bytes) in standard base64 without "=" padding. Every function
// may be called from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmo {

inline constexpr unsigned kDefaultHashIterations = 600000;
inline constexpr std::size_t kSaltLength = 16;
inline constexpr std::size_t kHashLength = 32;

// PBKDF2 (RFC 8018) with HMAC-SHA256: `length` bytes derived from `password` and `salt`.
// Throws std::runtime_error when the platform library fails (it does not for valid arguments).
std::vector<unsigned char> pbkdf2Sha256(std::string_view password,
                                        std::span<const unsigned char> salt, unsigned iterations,
                                        std::size_t length);

using Sha256Digest = std::array<unsigned char, 32>;

// HMAC-SHA256 (RFC 2104) of `message` under `key`. Cheap (a few microseconds): the context it
// needs is made once per thread. Throws std::runtime_error when the platform library fails.
Sha256Digest hmacSha256(std::span<const unsigned char> key, std::string_view message);

// `n` bytes from the system's cryptographic random generator. Throws std::runtime_error when the
// generator fails.
std::vector<unsigned char> randomBytes(std::size_t n);

// The stored text of `password` under a new random salt.
std::string hashPassword(std::string_view password, unsigned iterations = kDefaultHashIterations);

// Whether `storedHash` is stored text of the form above (any iteration count from 1 to
// 100,000,000, exactly 16 bytes of salt and 32 of hash).
bool wellFormedHash(std::string_view storedHash);

// Whether `password` is the one `storedHash` was made from; false when `storedHash` is not well
// formed. The comparison of the hashes takes the same time wherever they differ.
bool verifyPassword(std::string_view password, std::string_view storedHash);

// Whether `a` and `b` hold the same bytes, in a time that depends only on their sizes.
bool equalInConstantTime(std::span<const unsigned char> a, std::span<const unsigned char> b);

}  // namespace velmo
