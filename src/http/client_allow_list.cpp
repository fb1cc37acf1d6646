#include "http/client_allow_list.h"

#include <algorithm>
#include <charconv>

#include "common/log_text.h"
#include "common/settings.h"

namespace velmo {
namespace asio = boost::asio;

namespace {

// The length of the prefix ::ffff:0:0/96 that IPv4-mapped IPv6 addresses share.
constexpr unsigned kMappedPrefix = 96;

bool samePrefix(const unsigned char* a, const unsigned char* b, unsigned prefix) {
    const unsigned whole = prefix / 8;
    if (!std::equal(a, a + whole, b)) return false;
    const unsigned rest = prefix % 8;
    if (rest == 0) return true;
    const auto mask = static_cast<unsigned char>(0xFF << (8 - rest));
    return (a[whole] & mask) == (b[whole] & mask);
}

}  // namespace

std::variant<ClientAllowList, std::string> ClientAllowList::parse(std::string_view setting) {
    ClientAllowList list;
    for (const std::string& item : listSetting(setting)) {
        const auto bad = [&item] {
            return "VELMO_ALLOWED_CLIENTS: \"" + logValue(item) +
                   "\" is neither an IP address nor a network in CIDR form";
        };
        // A client's address carries no zone the list could compare (clients are matched by
        // address alone), so an entry that names one would claim more than it matches.
        if (const std::size_t percent = item.find('%'); percent != std::string::npos) {
            return "VELMO_ALLOWED_CLIENTS: \"" + logValue(item) + "\" names an IPv6 zone (" +
                   logValue(item.substr(percent)) +
                   "), which the list cannot match; give the address without it";
        }
        const std::size_t slash = item.find('/');
        boost::system::error_code ec;
        asio::ip::address base = asio::ip::make_address(item.substr(0, slash), ec);
        if (ec) return bad();
        Network network;
        network.v4 = base.is_v4();
        const unsigned bits = network.v4 ? 32 : 128;
        network.prefix = bits;
        if (slash != std::string::npos) {
            const std::string_view digits = std::string_view(item).substr(slash + 1);
            const auto [end, error] =
                std::from_chars(digits.data(), digits.data() + digits.size(), network.prefix);
            if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size() ||
                network.prefix > bits) {
                return bad();
            }
        }
        // Clients are judged by their IPv4 address when they show as IPv4-mapped, so an entry
        // within ::ffff:0:0/96 is taken as the IPv4 address or network it maps.
        if (!network.v4 && base.to_v6().is_v4_mapped() && network.prefix >= kMappedPrefix) {
            base = plainAddress(base);
            network.v4 = true;
            network.prefix -= kMappedPrefix;
        }
        if (network.v4) {
            const auto bytes = base.to_v4().to_bytes();
            std::copy(bytes.begin(), bytes.end(), network.bytes.begin());
        } else {
            network.bytes = base.to_v6().to_bytes();
        }
        list.networks_.push_back(network);
    }
    return list;
}

bool ClientAllowList::allows(const asio::ip::address& client) const {
    const asio::ip::address address = plainAddress(client);
    std::array<unsigned char, 16> bytes{};
    if (address.is_v4()) {
        const auto v4 = address.to_v4().to_bytes();
        std::copy(v4.begin(), v4.end(), bytes.begin());
    } else {
        bytes = address.to_v6().to_bytes();
    }
    return std::any_of(networks_.begin(), networks_.end(), [&](const Network& network) {
        return network.v4 == address.is_v4() &&
               samePrefix(network.bytes.data(), bytes.data(), network.prefix);
    });
}

}  // namespace velmo
