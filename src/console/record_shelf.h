// The records folder under a size cap: which records stay, which go, and when a record is cut.
// The folder's records (its ".cast" files) may hold `cap` bytes in all. When a record's next
// piece would take the folder past the cap, the oldest finished records are deleted first, as
// many as it takes; a running record is never deleted. A record that would reach half the cap,
// or whose piece does not fit even with every finished record gone, is cut instead: it ends with
// a marker, for which every running record keeps kMarkerReserve bytes, and its session goes on
// unrecorded. Files other than records are not counted and never touched.
//
// Only decisions: the caller writes and deletes the files. Safe to call from any thread.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmo {

// The cap a setting names: a whole number of MB (of 2^20 bytes) from 1 to kMaxCapMb, as bytes;
// the error's text otherwise.
inline constexpr std::uint64_t kMaxCapMb = 1'048'576;
std::variant<std::uint64_t, std::string> recordCapBytes(std::string_view megabytes);

class RecordShelf {
  public:
    // What a marker event that cuts a record takes at most, kept free for it.
    static constexpr std::uint64_t kMarkerReserve = 256;

    struct Stored {
        std::string name;  // file name in the folder; names sort oldest first
        std::uint64_t size = 0;
    };

    // The folder holds `existing` records (any order) and may hold `cap` bytes of records.
    RecordShelf(std::uint64_t cap, std::vector<Stored> existing);

    // A record named `name` begins, empty; its header grows it like any piece.
    void begin(const std::string& name);

    // Running record `name` is to grow by `bytes`. Either it may (after deleting `remove`, oldest
    // first), or it is to be cut (`cut` says why; nothing is to be deleted and it grows by
    // nothing).
    enum class Cut { kNo, kHalfTheCap, kFolderFull };
    struct Decision {
        Cut cut = Cut::kNo;
        std::vector<std::string> remove;
    };
    Decision grow(const std::string& name, std::uint64_t bytes);

    // Running record `name` is finished at its size plus `bytes` (its last event, at most
    // kMarkerReserve): from now on it may be deleted.
    void finish(const std::string& name, std::uint64_t bytes);

    // The bytes of records the folder holds now, by this shelf's count.
    std::uint64_t total() const;

  private:
    const std::uint64_t cap_;
    mutable std::mutex mutex_;
    std::deque<Stored> finished_;                   // guarded by mutex_; oldest first
    std::map<std::string, std::uint64_t> running_;  // guarded by mutex_
    std::uint64_t total_ = 0;                       // guarded by mutex_
};

}  // namespace velmo
