/*
 * Reduces an address to its plain bytes, then rebuilds an IPv4 address when exactly four remain.
 */
#include "common/plain_address.h"

#include <array>

#include "common/address_bytes.h"

namespace velmo {
namespace asio = boost::asio;

std::vector<std::uint8_t> plainAddressBytes(const asio::ip::address& address) {
    if (address.is_v4()) {
        const auto bytes = address.to_v4().to_bytes();
        return {bytes.begin(), bytes.end()};
    }
    const auto bytes = address.to_v6().to_bytes();
    return unmappedAddress({bytes.begin(), bytes.end()});
}

asio::ip::address plainAddress(const asio::ip::address& address) {
    if (address.is_v4()) return address;
    const std::vector<std::uint8_t> bytes = plainAddressBytes(address);
    // Returning the original, rather than one rebuilt from its bytes, keeps an IPv6 scope id,
    // which to_bytes() leaves out.
    if (bytes.size() != 4) return address;
    return asio::ip::address_v4(
        asio::ip::address_v4::bytes_type{bytes[0], bytes[1], bytes[2], bytes[3]});
}

}  // namespace velmo
