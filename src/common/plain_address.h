// A socket's address as the service names it everywhere (logs, limits, the allow-list, login
// throttling, console admission): an IPv4 client that a dual-stack socket reports as
// IPv4-mapped IPv6 is its IPv4 address.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <cstdint>
#include <vector>

namespace velmo {

// `address` with an IPv4-mapped IPv6 address unwrapped (address_bytes.h).
boost::asio::ip::address plainAddress(const boost::asio::ip::address& address);

// The bytes of plainAddress(address): four for IPv4, sixteen for IPv6.
std::vector<std::uint8_t> plainAddressBytes(const boost::asio::ip::address& address);

}  // namespace velmo
