/*
 * Keeps the time of each address's last logged refusal and drops a refusal that follows too soon.
 */
#include "http/refusal_log.h"

#include <string>

#include "common/logger.h"
#include "http/client_allow_list.h"

namespace velmo {
namespace {

constexpr std::chrono::minutes kInterval{1};
constexpr std::size_t kAddressesKept = 4096;

}  // namespace

void RefusalLog::refused(const boost::asio::ip::address& client, std::string_view reason,
                         Clock::time_point now) {
    const auto address = plainAddress(client);
    // Sweeping walks the whole map, so it waits until the map is full.
    if (lastLogged_.size() >= kAddressesKept) {
        std::erase_if(lastLogged_,
                      [now](const auto& entry) { return now - entry.second >= kInterval; });
    }
    auto [entry, added] = lastLogged_.try_emplace(address, now);
    // A dropped refusal leaves the stored time alone: a client retrying every 10 seconds is logged
    // at 0 and 60 seconds.
    if (!added && now - entry->second < kInterval) return;
    entry->second = now;
    if (lastLogged_.size() <= kAddressesKept) {
        logLine("refused connection from " + address.to_string() + ": " + std::string(reason));
    } else {
        lastLogged_.erase(entry);  // a flood of addresses: stop remembering, stop logging
    }
}

}  // namespace velmo
