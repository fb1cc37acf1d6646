/*
 * Copies serials into and out of one map under its mutex.
 */
#include "discovery/mac_cache.h"

namespace velmo {

MacCache macCache;

std::optional<std::string> MacCache::serialFor(std::string_view mac) const {
    std::lock_guard lock(mutex_);
    const auto it = serialByMac_.find(std::string(mac));
    if (it == serialByMac_.end()) return std::nullopt;
    return it->second;
}

void MacCache::record(std::string_view mac, std::string_view serial) {
    // Both strings are built before locking, so the lock covers only the map update.
    std::string key(mac);
    std::string value(serial);
    std::lock_guard lock(mutex_);
    serialByMac_.insert_or_assign(std::move(key), std::move(value));
}

}  // namespace velmo
