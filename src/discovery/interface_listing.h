// A platform-neutral view of the host's network interfaces: their flags and their address entries
// with on-link prefix lengths. Reading it sends nothing on the network.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmo {

enum class AddressFamily { kIPv4, kIPv6, kOther };

struct InterfaceAddress {
    AddressFamily family = AddressFamily::kOther;
    std::vector<std::uint8_t> bytes;  // network order: 4 bytes for IPv4, 16 for IPv6
    std::optional<int> prefixLength;  // absent for entries without one (such as anycast entries)
};

struct NetworkInterface {
    std::string name;
    bool up = false;
    bool broadcast = false;  // the interface can send directed broadcasts
    bool loopback = false;
    bool pointToPoint = false;
    bool addressesReadable = true;  // false when the system failed to report the addresses
    std::vector<InterfaceAddress> addresses;  // in the order the system gives them
};

struct InterfaceList {
    std::vector<NetworkInterface> interfaces;  // in the order the system gives them
    std::optional<std::string> error;          // the platform's error text when listing failed
};

// Lists the host's network interfaces. On failure `interfaces` is empty and `error` is set.
InterfaceList listInterfaces();

}  // namespace velmo
