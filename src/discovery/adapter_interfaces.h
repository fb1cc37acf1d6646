// The Windows side of the interface listing, as plain data: what GetAdaptersAddresses reports about
// each adapter, and its conversion into the platform-neutral NetworkInterface. Kept free of Windows
// headers so the conversion is tested on every platform; interface_listing_windows.cpp copies the
// system's records into these structures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "discovery/interface_listing.h"

namespace velmo {

// Socket address families and adapter values with the numbers Windows gives them.
inline constexpr std::uint16_t kWindowsAfInet = 2;
inline constexpr std::uint16_t kWindowsAfInet6 = 23;
inline constexpr std::uint32_t kOperStatusUp = 1;  // IfOperStatusUp

// IANA interface types (IF_TYPE_* of ipifcons.h) that decide an adapter's flags.
namespace if_type {
inline constexpr std::uint32_t kEthernet = 6;
inline constexpr std::uint32_t kTokenRing = 9;
inline constexpr std::uint32_t kPpp = 23;
inline constexpr std::uint32_t kSoftwareLoopback = 24;
inline constexpr std::uint32_t kAtm = 37;
inline constexpr std::uint32_t kIeee80211 = 71;
inline constexpr std::uint32_t kTunnel = 131;
inline constexpr std::uint32_t kIeee1394 = 144;
}  // namespace if_type

struct AdapterAddress {
    std::uint16_t family = 0;         // the socket address's family, as Windows numbers it
    std::vector<std::uint8_t> bytes;  // the address in network order (sin_addr, sin6_addr)
};

struct AdapterUnicastAddress {
    AdapterAddress address;
    std::uint8_t onLinkPrefixLength = 0;
};

// One IP_ADAPTER_ADDRESSES record, reduced to what the interface description needs.
struct AdapterRecord {
    std::string name;  // the adapter's friendly name, UTF-8
    std::uint32_t ifType = 0;
    std::uint32_t operStatus = 0;
    std::vector<AdapterUnicastAddress> unicast;  // in the system's order
    std::vector<AdapterAddress> anycast;         // in the system's order
};

// The adapter as a NetworkInterface. Windows reports no interface flags, so they follow from the
// operational status (up) and the interface type: Ethernet, token ring, Wi-Fi, FireWire and ATM
// adapters can broadcast; PPP and tunnel adapters are point-to-point; the software loopback
// adapter is loopback. The unicast addresses come first, each with its on-link prefix length, then
// the anycast addresses without one. Addresses of other families, or whose size does not fit their
// family, keep their place with the family kOther.
NetworkInterface interfaceFromAdapter(const AdapterRecord& adapter);

}  // namespace velmo
