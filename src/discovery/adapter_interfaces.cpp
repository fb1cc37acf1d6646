/*
 * Converts a copied Windows adapter record into the neutral NetworkInterface with no system calls.
 * The type switch sets the capability flags, and both address loops share addressFrom, so unicast
 * and anycast entries are classified alike.
 */
#include "discovery/adapter_interfaces.h"

namespace velmo {
namespace {

InterfaceAddress addressFrom(const AdapterAddress& adapterAddress) {
    InterfaceAddress address;
    address.bytes = adapterAddress.bytes;
    // Both the family number and the byte count must fit. A family of 2 with 16 bytes matches
    // neither branch: the bytes stay, and the family keeps its default.
    if (adapterAddress.family == kWindowsAfInet && address.bytes.size() == 4) {
        address.family = AddressFamily::kIPv4;
    } else if (adapterAddress.family == kWindowsAfInet6 && address.bytes.size() == 16) {
        address.family = AddressFamily::kIPv6;
    }
    return address;
}

}  // namespace

NetworkInterface interfaceFromAdapter(const AdapterRecord& adapter) {
    NetworkInterface iface;
    iface.name = adapter.name;
    iface.up = adapter.operStatus == kOperStatusUp;
    switch (adapter.ifType) {
        case if_type::kEthernet:
        case if_type::kTokenRing:
        case if_type::kIeee80211:
        case if_type::kIeee1394:
            iface.broadcast = true;
            break;
        case if_type::kAtm:  // LAN emulation broadcasts; point-to-point circuits are possible too
            iface.broadcast = true;
            iface.pointToPoint = true;
            break;
        case if_type::kPpp:
        case if_type::kTunnel:
            iface.pointToPoint = true;
            break;
        case if_type::kSoftwareLoopback:
            iface.loopback = true;
            break;
        default:
            break;
    }
    for (const AdapterUnicastAddress& unicast : adapter.unicast) {
        InterfaceAddress& address = iface.addresses.emplace_back(addressFrom(unicast.address));
        address.prefixLength = unicast.onLinkPrefixLength;
    }
    for (const AdapterAddress& anycast : adapter.anycast) {
        // No prefix length is set here, so ipv4NetworkOf in broadcast.cpp finds no network in an
        // anycast entry.
        iface.addresses.push_back(addressFrom(anycast));
    }
    return iface;
}

}  // namespace velmo
