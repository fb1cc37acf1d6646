/*
 * Compares a 16-byte address with the mapped prefix and cuts those 12 bytes off on a match.
 */
#include "common/address_bytes.h"

#include <algorithm>
#include <iterator>

namespace velmo {

std::vector<std::uint8_t> unmappedAddress(std::vector<std::uint8_t> address) {
    static constexpr std::uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    // The size test must come first: std::equal reads 12 bytes without checking that the address
    // has them.
    if (address.size() == 16 &&
        std::equal(std::begin(kMappedPrefix), std::end(kMappedPrefix), address.begin())) {
        address.erase(address.begin(), address.begin() + 12);
    }
    return address;
}

}  // namespace velmo
