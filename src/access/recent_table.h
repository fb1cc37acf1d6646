// A table whose entries are kept in the order they were last touched, so that the stale and the
// oldest ones are dropped at once from its front. Not thread-safe: its owner locks.
#pragma once

#include <chrono>
#include <cstddef>
#include <list>
#include <unordered_map>

namespace velmo {

template <typename Key, typename Value>
class RecentTable {
  public:
    using TimePoint = std::chrono::steady_clock::time_point;

    struct Entry {
        Key key;
        Value value{};
        TimePoint touched;
    };

    // The entry of `key`, or nullptr. The pointer is good until the table next changes.
    Entry* find(const Key& key) {
        const auto it = index_.find(key);
        return it == index_.end() ? nullptr : &*it->second;
    }

    // The entry of `key` (made with a value-initialised Value when there is none), moved to the
    // newest end and touched at `now`.
    Entry& touch(const Key& key, TimePoint now) {
        auto [it, added] = index_.try_emplace(key);
        if (added) {
            it->second = order_.insert(order_.end(), Entry{key, Value{}, now});
        } else {
            order_.splice(order_.end(), order_, it->second);
            it->second->touched = now;
        }
        return *it->second;
    }

    void erase(const Key& key) {
        const auto it = index_.find(key);
        if (it == index_.end()) return;
        order_.erase(it->second);
        index_.erase(it);
    }

    // Drops the entries last touched before `cutoff`, then the oldest while more than `maxSize`
    // remain.
    void prune(TimePoint cutoff, std::size_t maxSize) {
        while (!order_.empty() && (order_.front().touched < cutoff || order_.size() > maxSize)) {
            index_.erase(order_.front().key);
            order_.pop_front();
        }
    }

    std::size_t size() const { return order_.size(); }

  private:
    using Order = std::list<Entry>;
    Order order_;  // the least recently touched first
    std::unordered_map<Key, typename Order::iterator> index_;
};

}  // namespace velmo
