/*
 * Hands a session's recorded lines to its watchers through one queue each. publish() fills the
 * queues and calls wake, after which a watcher's task collects its lines with take(); end() closes
 * the feed. One mutex guards the list, the queues and the flags. Callbacks run after it is
 * released, on handles and names copied under it, so they may call back into the feed, and
 * announcements from two threads may arrive out of order.
 */
#include "console/record_feed.h"

#include <algorithm>

#include "common/json_text.h"

namespace velmo {

void RecordFeed::onWatchersChanged(std::function<void(const std::vector<std::string>&)> changed) {
    // Shared ownership keeps the old function alive for an announcement that already holds it, so
    // it may still be called once after being replaced.
    auto shared = std::make_shared<const Changed>(std::move(changed));
    const std::lock_guard lock(mutex_);
    changed_ = std::move(shared);
}

std::pair<std::vector<std::string>, std::shared_ptr<const RecordFeed::Changed>>
RecordFeed::changeLocked() const {
    std::vector<std::string> names;
    for (const WatcherHandle& watcher : watchers_) names.push_back(watcher->name);
    return {std::move(names), changed_};
}

std::string RecordFeed::Taken::text() const {
    std::size_t size = 0;
    for (const Line& line : lines) size += line->size();
    std::string joined;
    joined.reserve(size);
    for (const Line& line : lines) joined += *line;
    return joined;
}

bool RecordFeed::cutOff(const WatcherHandle& watcher) const {
    const std::lock_guard lock(mutex_);
    return watcher->cutOff;
}

std::vector<std::string> RecordFeed::watcherNames() const {
    const std::lock_guard lock(mutex_);
    return changeLocked().first;
}

void RecordFeed::announce(
    const std::pair<std::vector<std::string>, std::shared_ptr<const Changed>>& change) {
    // Covers both no function set yet and an empty one set.
    if (change.second && *change.second) (*change.second)(change.first);
}

RecordFeed::WatcherHandle RecordFeed::join(std::string name, std::function<void()> wake) {
    auto watcher = std::make_shared<Watcher>(std::move(name), std::move(wake));
    std::pair<std::vector<std::string>, std::shared_ptr<const Changed>> change;
    {
        const std::lock_guard lock(mutex_);
        if (ended_ || watchers_.size() >= kMaxWatchers) return nullptr;
        watchers_.push_back(watcher);
        change = changeLocked();
    }
    announce(change);
    return watcher;
}

void RecordFeed::leave(const WatcherHandle& watcher) {
    std::pair<std::vector<std::string>, std::shared_ptr<const Changed>> change;
    {
        const std::lock_guard lock(mutex_);
        const auto at = std::find(watchers_.begin(), watchers_.end(), watcher);
        // Done even when publish() has already dropped the watcher from the list; only the call
        // that removes it announces a change.
        watcher->gone = true;
        watcher->queued.clear();
        watcher->queuedBytes = 0;
        if (at == watchers_.end()) return;
        watchers_.erase(at);
        change = changeLocked();
    }
    announce(change);
}

void RecordFeed::publish(std::string_view line) {
    std::vector<WatcherHandle> toWake;
    std::vector<WatcherHandle> cut;
    std::pair<std::vector<std::string>, std::shared_ptr<const Changed>> change;
    {
        const std::lock_guard lock(mutex_);
        if (ended_ || watchers_.empty()) return;
        const Line shared = std::make_shared<const std::string>(line);
        for (const WatcherHandle& watcher : watchers_) {
            // The limit is 1048576 bytes: with 1048500 queued, a line of 76 still fits and one of
            // 77 cuts the watcher off. A single line above the limit cuts off even a watcher with
            // an empty queue.
            if (watcher->queuedBytes + line.size() > kBacklogLimit) {
                watcher->cutOff = true;
                watcher->queued = {};
                watcher->queuedBytes = 0;
                cut.push_back(watcher);
                continue;
            }
            // A queue that already holds lines causes no new wake, so a watcher's task must keep
            // taking until its queue is empty.
            if (watcher->queued.empty()) toWake.push_back(watcher);
            watcher->queued.push_back(shared);
            watcher->queuedBytes += line.size();
        }
        if (!cut.empty()) {
            // Removal waits until the loop is over, because erasing inside it would invalidate its
            // iterators.
            std::erase_if(watchers_, [](const WatcherHandle& w) { return w->cutOff; });
            change = changeLocked();
        }
    }
    for (const WatcherHandle& watcher : toWake) watcher->wake();
    for (const WatcherHandle& watcher : cut) watcher->wake();
    if (!cut.empty()) announce(change);
}

void RecordFeed::end() {
    std::vector<WatcherHandle> watchers;
    {
        const std::lock_guard lock(mutex_);
        if (ended_) return;
        ended_ = true;
        // Copied, not cleared: the watchers stay in the list, and in watcherNames(), until they
        // leave.
        watchers = watchers_;
    }
    for (const WatcherHandle& watcher : watchers) watcher->wake();
}

RecordFeed::Taken RecordFeed::take(const WatcherHandle& watcher, std::size_t maxBytes) {
    Taken taken;
    const std::lock_guard lock(mutex_);
    std::size_t bytes = 0;
    while (!watcher->queued.empty()) {
        const std::size_t next = watcher->queued.front()->size();
        // With maxBytes 100 and lines of 60, 30 and 20 bytes, the first two are taken and the
        // third stays. The test for an empty result lets an oversized line through, which would
        // otherwise block the queue for good.
        if (!taken.lines.empty() && bytes + next > maxBytes) {
            taken.state = Taken::State::kLive;  // more is queued: not the end yet
            return taken;
        }
        bytes += next;
        watcher->queuedBytes -= next;
        taken.lines.push_back(std::move(watcher->queued.front()));
        watcher->queued.pop_front();
    }
    // Tested before the end, so a watcher that was cut off learns of it even when the session has
    // ended since.
    if (watcher->cutOff) {
        taken.state = Taken::State::kCutOff;
    } else if (ended_ || watcher->gone) {
        taken.state = Taken::State::kEnded;
    }
    return taken;
}

std::string watchersMessage(const std::vector<std::string>& names) {
    std::string message = "{\"watchers\":[";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i != 0) message += ',';
        message += jsonString(names[i]);
    }
    return message + "]}";
}

}  // namespace velmo
