// `macCache`: where MAC addresses were seen. Maps a MAC address, exactly as a K1 controller's
// port-5 table prints it, to the serial of that controller. Created empty at start, filled by
// MAC-table scans, never emptied.
//
// Thread-safe: one lock guards the map, held only for the copy in or out, never across a network
// wait or a hand-over.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace velmo {

class MacCache {
  public:
    // The serial recorded for `mac` (exact byte comparison), or nullopt.
    std::optional<std::string> serialFor(std::string_view mac) const;
    // Adds or replaces the entry for `mac`.
    void record(std::string_view mac, std::string_view serial);

  private:
    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::string> serialByMac_;  // guarded by mutex_
};

// The process-wide cache shared by every lookup.
extern MacCache macCache;

}  // namespace velmo
