/*
 * Derives IPv4 networks from interface entries and uses them in two ways: to compute
 * directed-broadcast addresses and to test whether an address is local. Both go through
 * ipv4NetworkOf, which checks family, size and prefix, so the arithmetic after it works on four
 * address bytes and a matching mask.
 */
#include "discovery/broadcast.h"

#include <optional>

#include "common/logger.h"

namespace velmo {
namespace {

// The IPv4 address and netmask of an entry, when it is an IPv4 entry with a usable prefix.
struct IPv4Network {
    IPv4Address address;
    IPv4Address mask;
};

std::optional<IPv4Network> ipv4NetworkOf(const InterfaceAddress& entry) {
    if (entry.family != AddressFamily::kIPv4 || entry.bytes.size() != 4) return std::nullopt;
    // The range check keeps the shift counts in the mask loop within 0 to 8.
    if (!entry.prefixLength || *entry.prefixLength < 0 || *entry.prefixLength > 32) {
        return std::nullopt;
    }
    IPv4Network network{};
    int bitsLeft = *entry.prefixLength;
    for (std::size_t i = 0; i < 4; ++i) {
        network.address[i] = entry.bytes[i];
        const int bits = bitsLeft < 8 ? bitsLeft : 8;
        // The low byte of the shifted value has its top bits set. A prefix of 20 takes 8, 8, 4 and
        // 0 bits and gives 255.255.240.0.
        network.mask[i] = static_cast<std::uint8_t>(0xFF00u >> bits);
        bitsLeft -= bits;
    }
    return network;
}

}  // namespace

std::vector<IPv4Address> broadcastAddresses(const std::vector<NetworkInterface>& interfaces) {
    std::vector<IPv4Address> list;
    for (const NetworkInterface& iface : interfaces) {
        if (!iface.up || !iface.broadcast || !iface.addressesReadable) continue;
        for (const InterfaceAddress& entry : iface.addresses) {
            const auto network = ipv4NetworkOf(entry);
            // An unusable entry does not use up the interface's turn; the search goes on to the
            // next one.
            if (!network) continue;
            IPv4Address& broadcast = list.emplace_back();
            for (std::size_t i = 0; i < 4; ++i) {
                broadcast[i] = static_cast<std::uint8_t>((network->address[i] & network->mask[i]) |
                                                         (~network->mask[i] & 0xFFu));
            }
            break;  // later entries of the same interface are not used
        }
    }
    return list;
}

std::vector<IPv4Address> broadcastIPsFrom(const InterfaceList& listing) {
    if (listing.error) {
        logLine("No network interface found" + *listing.error);
        return {};
    }
    return broadcastAddresses(listing.interfaces);
}

std::vector<IPv4Address> getBroadcastIPs(const InterfaceSource& interfaces) {
    return broadcastIPsFrom(interfaces());
}

std::string dottedQuad(IPv4Address address) {
    std::string text;
    for (std::size_t i = 0; i < 4; ++i) {
        if (i > 0) text.push_back('.');
        text += std::to_string(address[i]);
    }
    return text;
}

bool isOnLocalNetwork(IPv4Address address, const std::vector<NetworkInterface>& interfaces) {
    for (const NetworkInterface& iface : interfaces) {
        if (!iface.up || iface.loopback) continue;
        for (const InterfaceAddress& entry : iface.addresses) {
            const auto network = ipv4NetworkOf(entry);
            if (!network) continue;
            // A prefix of 0 has an all-zero mask, so every IPv4 address counts as inside.
            bool inside = true;
            for (std::size_t i = 0; i < 4 && inside; ++i) {
                inside =
                    (address[i] & network->mask[i]) == (network->address[i] & network->mask[i]);
            }
            if (inside) return true;
        }
    }
    return false;
}

}  // namespace velmo
