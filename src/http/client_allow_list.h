// The clients a site lets in: addresses and CIDR networks, IPv4 and IPv6. A connection from any
// other address is closed as soon as it is accepted, before a byte of it is read.
#pragma once

#include <array>
#include <boost/asio/ip/address.hpp>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/plain_address.h"

namespace velmo {

class ClientAllowList {
  public:
    // Parses a comma-separated list such as "10.0.0.0/8, 192.168.1.7, fd00::/8". A network's
    // host bits are ignored. An IPv4-mapped entry ("::ffff:10.1.2.3", "::ffff:10.0.0.0/104") is
    // its IPv4 address or network. The error text names the item that is neither, or that
    // names an IPv6 zone ("fe80::1%eth0"): clients are matched by address alone.
    static std::variant<ClientAllowList, std::string> parse(std::string_view setting);

    // An IPv4 client reaching a dual-stack socket shows as an IPv4-mapped IPv6 address; it is
    // judged by its IPv4 address.
    bool allows(const boost::asio::ip::address& client) const;

  private:
    struct Network {
        bool v4 = true;
        std::array<unsigned char, 16> bytes{};  // IPv4 in the first four
        unsigned prefix = 0;
    };
    std::vector<Network> networks_;
};

// The address as a log shows it: IPv4-mapped IPv6 addresses as their IPv4 address.
boost::asio::ip::address plainAddress(const boost::asio::ip::address& address);

}  // namespace velmo
