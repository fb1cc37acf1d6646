// The broadcast list: the IPv4 directed-broadcast address of the first IPv4 network of every
// interface that is up and can broadcast, in interface order, duplicates kept.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "discovery/interface_source.h"

namespace velmo {

using IPv4Address = std::array<std::uint8_t, 4>;  // first byte = first dotted component

// Computes the broadcast list from a list of interfaces. Interfaces whose addresses could not be
// read are skipped; of each interface only the first IPv4 entry with a prefix length of 0..32
// counts.
std::vector<IPv4Address> broadcastAddresses(const std::vector<NetworkInterface>& interfaces);

// The broadcast list of a listing. A failed listing logs "No network interface found" directly
// followed by the error text and gives the empty list.
std::vector<IPv4Address> broadcastIPsFrom(const InterfaceList& listing);

// The broadcast list of the interfaces `interfaces` gives now.
std::vector<IPv4Address> getBroadcastIPs(const InterfaceSource& interfaces);

// The address as dotted decimal text, for example "192.168.1.255".
std::string dottedQuad(IPv4Address address);

// True when the address lies inside the IPv4 network of any address with a prefix length on
// any interface that is up and not loopback.
bool isOnLocalNetwork(IPv4Address address, const std::vector<NetworkInterface>& interfaces);

}  // namespace velmo
