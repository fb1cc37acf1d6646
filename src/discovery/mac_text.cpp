/*
 * Rewrites a caller's MAC text into one fixed form and picks MAC texts out of table replies by
 * column position.
 */
#include "discovery/mac_text.h"

namespace velmo {
namespace {

constexpr std::size_t kMacLength = 17;
constexpr std::string_view kPort5 = "Gi1/0/5";
constexpr std::size_t kPortOffset = 27;

}  // namespace

std::optional<std::string> normalizeMac(std::string_view text) {
    if (text.size() < kMacLength) return std::nullopt;
    std::string mac(text.substr(0, kMacLength));
    for (std::size_t i = 0; i < mac.size(); ++i) {
        // For "AA-BB-CC-DD-EE-FF", i = 2, 5, 8, 11 and 14 take the colon, giving
        // "aa:bb:cc:dd:ee:ff".
        if (i % 3 == 2) {
            mac[i] = ':';
        } else if (mac[i] >= 'A' && mac[i] <= 'Z') {
            mac[i] = static_cast<char>(mac[i] - 'A' + 'a');
        }
    }
    return mac;
}

std::optional<std::string_view> entryLineMac(std::string_view line) {
    if (line.size() < kPortOffset + kPort5.size()) return std::nullopt;
    if (line.substr(kPortOffset, kPort5.size()) != kPort5) return std::nullopt;
    return line.substr(0, line.find(' '));
}

// The returned views point into the bytes behind `reply`, which must outlive them.
std::vector<std::string_view> macTableEntries(std::string_view reply) {
    std::vector<std::string_view> macs;
    while (true) {
        const std::size_t end = reply.find('\n');
        // On the last piece `end` is npos, so substr takes whatever remains.
        if (auto mac = entryLineMac(reply.substr(0, end))) macs.push_back(*mac);
        if (end == std::string_view::npos) break;
        reply.remove_prefix(end + 1);
    }
    return macs;
}

}  // namespace velmo
