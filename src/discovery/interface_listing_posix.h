// The POSIX side of the interface listing: turning a getifaddrs() chain into interfaces.
#pragma once

#include <vector>

#include "discovery/interface_listing.h"

struct ifaddrs;

namespace velmo {

// Groups the chain's entries by interface name, in order of first appearance, taking the flags
// from each interface's first entry. IPv4 and IPv6 entries become addresses, with the prefix
// length counted from the netmask (none when the entry has no netmask); entries of other
// families (link-layer ones) and entries without an address add no address.
std::vector<NetworkInterface> interfacesFromIfaddrs(const ifaddrs* first);

}  // namespace velmo
