#include "discovery/neighbour_table.h"

#include <algorithm>

namespace velmo {
namespace {

// An IPv4-mapped IPv6 address (::ffff:a.b.c.d) as its four IPv4 bytes; others as they are.
std::vector<std::uint8_t> unmapped(std::vector<std::uint8_t> address) {
    static constexpr std::uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (address.size() == 16 &&
        std::equal(std::begin(kMappedPrefix), std::end(kMappedPrefix), address.begin())) {
        address.erase(address.begin(), address.begin() + 12);
    }
    return address;
}

}  // namespace

std::vector<std::uint8_t> linkLayerOf(std::vector<std::uint8_t> address,
                                      const std::vector<Neighbour>& neighbours) {
    address = unmapped(std::move(address));
    for (const Neighbour& neighbour : neighbours) {
        if (neighbour.address == address && !neighbour.linkLayer.empty()) {
            return neighbour.linkLayer;
        }
    }
    return {};
}

bool sameLinkLayer(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b,
                   const std::vector<Neighbour>& neighbours) {
    const std::vector<std::uint8_t> first = linkLayerOf(a, neighbours);
    return !first.empty() && first == linkLayerOf(b, neighbours);
}

}  // namespace velmo
