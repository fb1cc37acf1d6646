// An IP address as its bytes, the way the system's tables and sockets hand it over: the one rule
// for unwrapping an IPv4 address that arrived as IPv4-mapped IPv6 (::ffff:a.b.c.d, what a
// dual-stack socket reports for an IPv4 client).
#pragma once

#include <cstdint>
#include <vector>

namespace velmo {

// An IPv4-mapped IPv6 address (16 bytes, ::ffff:a.b.c.d) as its four IPv4 bytes; any other
// address as it is.
std::vector<std::uint8_t> unmappedAddress(std::vector<std::uint8_t> address);

}  // namespace velmo
