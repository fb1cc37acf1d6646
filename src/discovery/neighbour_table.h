// A platform-neutral view of the host's neighbour tables (ARP for IPv4, NDP for IPv6): the
// link-layer address at which each neighbour's IP address was last seen. Reading them sends
// nothing on the network.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "discovery/interface_listing.h"

namespace velmo {

struct Neighbour {
    AddressFamily family = AddressFamily::kOther;
    std::vector<std::uint8_t> address;    // network order: 4 bytes for IPv4, 16 for IPv6
    std::vector<std::uint8_t> linkLayer;  // the hardware address; never empty nor all zero
};

struct NeighbourList {
    std::vector<Neighbour> neighbours;  // only entries that name a link-layer address
    std::optional<std::string> error;   // the platform's error text when listing failed
};

// Lists the host's IPv4 and IPv6 neighbours. On failure `neighbours` is empty and `error` is set.
NeighbourList listNeighbours();

// The link-layer address of `address` (4 or 16 bytes; an IPv4-mapped IPv6 address is looked up
// as its IPv4 address); empty when the tables do not know it.
std::vector<std::uint8_t> linkLayerOf(std::vector<std::uint8_t> address,
                                      const std::vector<Neighbour>& neighbours);

// Whether `a` and `b` are addresses of one machine as far as the neighbour tables tell: both are
// known at the same link-layer address. Two addresses of one network card share its link-layer
// address whatever their families; a machine's other cards are not seen this way.
bool sameLinkLayer(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b,
                   const std::vector<Neighbour>& neighbours);

}  // namespace velmo
