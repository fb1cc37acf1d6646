// The bytes of a plain field of a system structure (an address), in memory order: how the
// platform listings copy addresses into the neutral records.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace velmo {

template <typename Field>
std::vector<std::uint8_t> bytesOf(const Field& field) {
    std::vector<std::uint8_t> bytes(sizeof field);
    std::memcpy(bytes.data(), &field, sizeof field);
    return bytes;
}

}  // namespace velmo
