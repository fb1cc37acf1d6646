#include "access/client_group.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdio>
#include <optional>
#include <vector>

namespace velmo {
namespace {

// The 16-bit groups of `text` (groups separated by ':', a dotted IPv4 tail counting as two),
// nullopt when a group is not 1-4 hex digits.
std::optional<std::vector<unsigned>> groupsOf(std::string_view text) {
    std::vector<unsigned> groups;
    if (text.empty()) return groups;
    std::size_t begin = 0;
    while (true) {
        const std::size_t end = std::min(text.find(':', begin), text.size());
        const std::string_view group = text.substr(begin, end - begin);
        if (end == text.size() && group.find('.') != std::string_view::npos) {
            // An IPv4 tail; only its place matters for the /64, not its value.
            groups.push_back(0);
            groups.push_back(0);
            return groups;
        }
        if (group.empty() || group.size() > 4) return std::nullopt;
        unsigned value = 0;
        for (const char c : group) {
            const int digit = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
            if (digit < 0) return std::nullopt;
            value = value * 16 + static_cast<unsigned>(digit);
        }
        groups.push_back(value);
        if (end == text.size()) return groups;
        begin = end + 1;
    }
}

// The eight groups of IPv6 text without a zone, nullopt when it is not IPv6.
std::optional<std::array<unsigned, 8>> ipv6Groups(std::string_view text) {
    const std::size_t gap = text.find("::");
    const auto head = groupsOf(gap == std::string_view::npos ? text : text.substr(0, gap));
    const auto tail =
        groupsOf(gap == std::string_view::npos ? std::string_view() : text.substr(gap + 2));
    if (!head || !tail) return std::nullopt;
    const std::size_t given = head->size() + tail->size();
    if (gap == std::string_view::npos ? given != 8 : given > 7) return std::nullopt;
    std::array<unsigned, 8> groups{};
    std::copy(head->begin(), head->end(), groups.begin());
    std::copy(tail->begin(), tail->end(), groups.end() - static_cast<std::ptrdiff_t>(tail->size()));
    return groups;
}

}  // namespace

std::string clientGroup(std::string_view address) {
    if (address.find(':') == std::string_view::npos) return std::string(address);
    const auto groups = ipv6Groups(address.substr(0, address.find('%')));
    if (!groups) return std::string(address);
    char text[sizeof "ffff:ffff:ffff:ffff::/64"];
    std::snprintf(text, sizeof text, "%x:%x:%x:%x::/64", (*groups)[0], (*groups)[1], (*groups)[2],
                  (*groups)[3]);
    return text;
}

}  // namespace velmo
