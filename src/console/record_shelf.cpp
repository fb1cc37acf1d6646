/*
 * Keeps the byte count of a records folder and decides what to delete or cut. A record passes from
 * begin() through grow() to finish(), which moves it from running_ to finished_. total_ is the sum
 * of both, so whatever changes a size must change it too. Counts move at the decision, before the
 * caller has acted on it.
 */
#include "console/record_shelf.h"

#include <algorithm>

namespace velmo {

std::variant<std::uint64_t, std::string> recordCapBytes(std::string_view megabytes) {
    std::uint64_t value = 0;
    for (const char c : megabytes) {
        // Stopping once the value is past the maximum keeps a long run of digits from overflowing;
        // the zero then fails the range check below.
        if (c < '0' || c > '9' || value > kMaxCapMb) {
            value = 0;
            break;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (value < 1 || value > kMaxCapMb) {
        return "not a whole number of MB from 1 to " + std::to_string(kMaxCapMb);
    }
    return value << 20;
}

RecordShelf::RecordShelf(std::uint64_t cap, std::vector<Stored> existing) : cap_(cap) {
    std::sort(existing.begin(), existing.end(),
              [](const Stored& a, const Stored& b) { return a.name < b.name; });
    for (Stored& record : existing) {
        total_ += record.size;
        finished_.push_back(std::move(record));
    }
}

void RecordShelf::begin(const std::string& name) {
    const std::lock_guard lock(mutex_);
    running_.emplace(name, 0);
}

RecordShelf::Decision RecordShelf::grow(const std::string& name, std::uint64_t bytes) {
    const std::lock_guard lock(mutex_);
    const auto running = running_.find(name);
    if (running == running_.end()) return {.cut = Cut::kFolderFull, .remove = {}};
    // Every running record keeps room for the marker that may cut it.
    const std::uint64_t reserved = kMarkerReserve * running_.size();
    // With a cap of 1 MB, half is 524288 bytes, so a record may grow to 524032 and leave 256 for
    // its marker.
    if (running->second + bytes + kMarkerReserve > cap_ / 2) {
        return {.cut = Cut::kHalfTheCap, .remove = {}};
    }
    std::uint64_t freeable = 0;
    for (const Stored& record : finished_) freeable += record.size;
    // Checked before anything is deleted, so no record is lost for a piece that cannot fit. It
    // also ensures the loop below stops before finished_ runs empty.
    if (total_ - freeable + reserved + bytes > cap_) return {.cut = Cut::kFolderFull, .remove = {}};

    Decision decision;
    while (total_ + reserved + bytes > cap_) {
        total_ -= finished_.front().size;
        decision.remove.push_back(std::move(finished_.front().name));
        finished_.pop_front();
    }
    running->second += bytes;
    total_ += bytes;
    return decision;
}

void RecordShelf::finish(const std::string& name, std::uint64_t bytes) {
    const std::lock_guard lock(mutex_);
    const auto running = running_.find(name);
    if (running == running_.end()) return;
    // No cap check here: the room was reserved by grow().
    total_ += bytes;
    Stored record{name, running->second + bytes};
    running_.erase(running);
    // Kept in the order of the names, which is the order the records began.
    const auto later =
        std::upper_bound(finished_.begin(), finished_.end(), record,
                         [](const Stored& a, const Stored& b) { return a.name < b.name; });
    finished_.insert(later, std::move(record));
}

std::uint64_t RecordShelf::total() const {
    const std::lock_guard lock(mutex_);
    return total_;
}

}  // namespace velmo
