// The live side of a running session record: who watches it, and the record's lines each watcher
// has still to be sent. The session publishes every line it records (and those it would have
// recorded after a cut); each watcher takes what has queued for it, in order, from its own task.
//
// A watcher never holds the session up: publishing makes one shared copy of the line and queues
// it for each watcher, so however many watch, a session's queued lines take at most about
// kBacklogLimit bytes. A watcher whose queue would pass kBacklogLimit bytes (it reads slower
// than the console runs) is cut off: its queue is dropped, and its task learns it at the next
// take. At most kMaxWatchers watch one session at a time.
//
// `wake` is called, outside the feed's lock, when a watcher's queue goes from empty to not, when
// it is cut off and when the session ends; it must be cheap and thread-safe (it posts to the
// watcher's task). `changed` is called with the watchers' names, outside the lock, whenever the
// set changes. Every call is safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmo {

class RecordFeed {
  public:
    static constexpr std::size_t kBacklogLimit = 1 << 20;
    static constexpr std::size_t kMaxWatchers = 16;

    struct Watcher;
    using WatcherHandle = std::shared_ptr<Watcher>;

    using Line = std::shared_ptr<const std::string>;

    // What a watcher's task takes: the oldest lines queued for it, and whether that is all there
    // will ever be (and why).
    struct Taken {
        std::vector<Line> lines;
        std::string text() const;  // the lines, one after the other
        enum class State { kLive, kEnded, kCutOff } state = State::kLive;
    };

    void onWatchersChanged(std::function<void(const std::vector<std::string>&)> changed);

    // A new watcher named `name`; null when kMaxWatchers watch already or the session has ended.
    WatcherHandle join(std::string name, std::function<void()> wake);
    // The watcher stops watching (its connection ended); safe to call more than once.
    void leave(const WatcherHandle& watcher);

    void publish(std::string_view line);
    // No more lines: every watcher is woken to send what it has and end.
    void end();

    // Takes queued lines, oldest first, as many as fit in `maxBytes` (at least one); the others
    // stay queued, and count against the backlog.
    Taken take(const WatcherHandle& watcher, std::size_t maxBytes = SIZE_MAX);
    bool cutOff(const WatcherHandle& watcher) const;

    std::vector<std::string> watcherNames() const;

  private:
    using Changed = std::function<void(const std::vector<std::string>&)>;
    // The watchers' names and whom to tell them; called with mutex_ held.
    std::pair<std::vector<std::string>, std::shared_ptr<const Changed>> changeLocked() const;
    static void announce(
        const std::pair<std::vector<std::string>, std::shared_ptr<const Changed>>& change);

    mutable std::mutex mutex_;
    std::vector<WatcherHandle> watchers_;     // guarded by mutex_
    bool ended_ = false;                      // guarded by mutex_
    std::shared_ptr<const Changed> changed_;  // guarded by mutex_
};

// What tells a watched session's own page who watches it: {"watchers":["NAME",...]}, an empty
// list once nobody does.
std::string watchersMessage(const std::vector<std::string>& names);

struct RecordFeed::Watcher {
    Watcher(std::string who, std::function<void()> wakeUp)
        : name(std::move(who)), wake(std::move(wakeUp)) {}
    const std::string name;
    const std::function<void()> wake;
    // Guarded by the feed's mutex.
    std::deque<Line> queued;
    std::size_t queuedBytes = 0;
    bool cutOff = false;
    bool gone = false;
};

}  // namespace velmo
