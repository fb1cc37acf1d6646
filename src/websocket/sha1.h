// SHA-1 (FIPS 180-4) and base64 (common/base64.h, with padding): what the WebSocket accept value is
// made of. SHA-1 serves here only as that handshake's checksum, not for any security.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/base64.h"

namespace velmo {

using Sha1Digest = std::array<std::uint8_t, 20>;

// The digest of the bytes of `data`.
Sha1Digest sha1(std::string_view data);

}  // namespace velmo
