// SHA-1 (FIPS 180-4) and base64 (RFC 4648, with padding): what the WebSocket accept value is made
// of. SHA-1 serves here only as that handshake's checksum, not for any security.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace velmo {

using Sha1Digest = std::array<std::uint8_t, 20>;

// The digest of the bytes of `data`.
Sha1Digest sha1(std::string_view data);

// The standard base64 text of `bytes`, padded with "=" to a multiple of four characters.
std::string base64Encode(std::span<const std::uint8_t> bytes);

}  // namespace velmo
