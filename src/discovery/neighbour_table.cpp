/*
 * Searches a neighbour list from the front, taking the first match that has a link-layer address.
 */
#include "discovery/neighbour_table.h"

#include "common/address_bytes.h"

namespace velmo {
std::vector<std::uint8_t> linkLayerOf(std::vector<std::uint8_t> address,
                                      const std::vector<Neighbour>& neighbours) {
    // IPv4 neighbours are listed with 4 bytes, so a mapped 16-byte form would match none.
    address = unmappedAddress(std::move(address));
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
    // Two unknown addresses both give an empty result, which must not count as equal.
    return !first.empty() && first == linkLayerOf(b, neighbours);
}

}  // namespace velmo
