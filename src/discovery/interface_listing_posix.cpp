#include "discovery/interface_listing_posix.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <bit>
#include <cerrno>
#include <memory>
#include <string_view>
#include <system_error>
#include <utility>

namespace velmo {
namespace {

// Counts the leading one bits of a netmask: the prefix length of a contiguous mask.
int leadingOnes(const std::uint8_t* mask, std::size_t size) {
    int count = 0;
    for (std::size_t i = 0; i < size; ++i) {
        const int ones = std::countl_one(mask[i]);
        count += ones;
        if (ones < 8) break;
    }
    return count;
}

// The bytes of one field of a socket address of the given type; nullptr for a null address.
template <typename SocketAddress, typename Field>
const std::uint8_t* fieldBytes(const sockaddr* address, Field SocketAddress::*field) {
    if (address == nullptr) return nullptr;
    return reinterpret_cast<const std::uint8_t*>(
        &(reinterpret_cast<const SocketAddress*>(address)->*field));
}

// An address entry from the address and netmask fields of one socket address type. The netmask
// is read with the address's type: some systems leave the netmask's own family unset.
template <typename SocketAddress, typename Field>
InterfaceAddress addressFrom(AddressFamily family, const ifaddrs& entry,
                             Field SocketAddress::*field) {
    InterfaceAddress address;
    address.family = family;
    const std::uint8_t* bytes = fieldBytes(entry.ifa_addr, field);
    address.bytes.assign(bytes, bytes + sizeof(Field));
    if (const std::uint8_t* mask = fieldBytes(entry.ifa_netmask, field)) {
        address.prefixLength = leadingOnes(mask, sizeof(Field));
    }
    return address;
}

std::optional<InterfaceAddress> addressOf(const ifaddrs& entry) {
    if (entry.ifa_addr == nullptr) return std::nullopt;
    switch (entry.ifa_addr->sa_family) {
        case AF_INET:
            return addressFrom(AddressFamily::kIPv4, entry, &sockaddr_in::sin_addr);
        case AF_INET6:
            return addressFrom(AddressFamily::kIPv6, entry, &sockaddr_in6::sin6_addr);
        default:
            return std::nullopt;  // link-layer and other families carry no IP address
    }
}

}  // namespace

std::vector<NetworkInterface> interfacesFromIfaddrs(const ifaddrs* first) {
    std::vector<NetworkInterface> interfaces;
    for (const ifaddrs* entry = first; entry != nullptr; entry = entry->ifa_next) {
        const std::string_view name = entry->ifa_name != nullptr ? entry->ifa_name : "";
        NetworkInterface* target = nullptr;
        for (NetworkInterface& known : interfaces) {
            if (known.name == name) {
                target = &known;
                break;
            }
        }
        if (target == nullptr) {
            NetworkInterface& added = interfaces.emplace_back();
            added.name = std::string(name);
            added.up = (entry->ifa_flags & IFF_UP) != 0;
            added.broadcast = (entry->ifa_flags & IFF_BROADCAST) != 0;
            added.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
            added.pointToPoint = (entry->ifa_flags & IFF_POINTOPOINT) != 0;
            target = &added;
        }
        if (auto address = addressOf(*entry)) target->addresses.push_back(std::move(*address));
    }
    return interfaces;
}

InterfaceList listInterfaces() {
    ifaddrs* first = nullptr;
    if (getifaddrs(&first) != 0) {
        // The error code's message is the system's text for errno, read without shared state.
        return {{}, std::error_code(errno, std::generic_category()).message()};
    }
    std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> owner(first, &freeifaddrs);
    return {interfacesFromIfaddrs(first), std::nullopt};
}

}  // namespace velmo
