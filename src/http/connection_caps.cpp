/*
 * Keeps a total and a map of per-address counts in step under one mutex: admit() raises both or
 * neither, and release() lowers both.
 */
#include "http/connection_caps.h"

#include "http/client_allow_list.h"

namespace velmo {

ConnectionCaps::Verdict ConnectionCaps::admit(const boost::asio::ip::address& client) {
    const auto address = plainAddress(client);
    std::lock_guard lock(mutex_);
    if (open_ >= total_) return Verdict::TooManyOpen;
    auto [entry, added] = openFrom_.try_emplace(address, 0);
    if (entry->second >= perAddress_) {
        // With a per-address limit of 0 the entry just added is refused; erasing it keeps zero
        // counts out of the map.
        if (added) openFrom_.erase(entry);
        return Verdict::TooManyFromAddress;
    }
    ++entry->second;
    ++open_;
    return Verdict::Admitted;
}

void ConnectionCaps::release(const boost::asio::ip::address& client) {
    const auto address = plainAddress(client);
    std::lock_guard lock(mutex_);
    const auto entry = openFrom_.find(address);
    if (entry == openFrom_.end()) return;
    --open_;
    if (--entry->second == 0) openFrom_.erase(entry);
}

}  // namespace velmo
