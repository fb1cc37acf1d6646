/*
 * Exercises a feed that hands published lines to several watchers, each reading at its own pace.
 * Lines enter through publish, a callback tells a watcher that something waits, and take removes
 * queued lines and reports whether the watcher is live, ended or cut off. Wake-up counts are
 * checked right after the calls, so callbacks are expected to have run by the time a call returns.
 */
#include "console/record_feed.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmo {
namespace {

using State = RecordFeed::Taken::State;

// A watcher's wake-ups, counted.
struct Wakes {
    int count = 0;
    // The callback holds a pointer to this object, so the Wakes must stay in place for as long as
    // the feed may call it.
    std::function<void()> fn() {
        return [this] { ++count; };
    }
};

TEST(RecordFeed, EachWatcherGetsEveryLineFromItsJoinInOrder) {
    RecordFeed feed;
    Wakes first, second;
    feed.publish("before anyone\n");
    const auto a = feed.join("alice", first.fn());
    feed.publish("one\n");
    const auto b = feed.join("bob", second.fn());
    feed.publish("two\n");
    feed.publish("three\n");
    EXPECT_EQ(feed.take(a).text(), "one\ntwo\nthree\n");
    EXPECT_EQ(feed.take(b).text(), "two\nthree\n");
    EXPECT_EQ(feed.take(a).text(), "");
    // Woken once per batch: when the queue went from empty to not.
    EXPECT_EQ(first.count, 1);
    EXPECT_EQ(second.count, 1);
    // Both queues were emptied above, so this line starts a new batch and wakes again.
    feed.publish("four\n");
    EXPECT_EQ(first.count, 2);
}

TEST(RecordFeed, TheEndWakesWatchersWhoStillGetWhatWasQueued) {
    RecordFeed feed;
    Wakes wakes;
    const auto a = feed.join("alice", wakes.fn());
    feed.publish("last\n");
    feed.end();
    feed.publish("after the end\n");
    // One wake for the line that filled the empty queue and one for the end, although the queue
    // was not empty then. The line published after the end adds neither a wake nor text.
    EXPECT_EQ(wakes.count, 2);
    const RecordFeed::Taken taken = feed.take(a);
    EXPECT_EQ(taken.text(), "last\n");
    EXPECT_EQ(taken.state, State::kEnded);
    EXPECT_EQ(feed.join("late", Wakes().fn()), nullptr);
}

// The first two lines are 6 and 4 bytes with their newlines and fill the limit of 10 exactly. The
// third is 8 bytes and comes out alone despite a limit of 3. The feed has already ended, yet takes
// report kLive while lines remain.
TEST(RecordFeed, ATakeOfSoManyBytesLeavesTheRestQueuedAndTheEndForLast) {
    RecordFeed feed;
    const auto a = feed.join("alice", [] {});
    for (const char* line : {"12345\n", "123\n", "1234567\n", "1\n"}) feed.publish(line);
    feed.end();
    const struct {
        std::size_t maxBytes;
        std::string text;
        State state;
    } takes[] = {
        {10, "12345\n123\n", State::kLive},  // as many as fit
        {3, "1234567\n", State::kLive},      // at least one, whatever its size
        {100, "1\n", State::kEnded},         // the end comes with the last of the queue
        {100, "", State::kEnded},
    };
    for (const auto& t : takes) {
        const RecordFeed::Taken taken = feed.take(a, t.maxBytes);
        EXPECT_EQ(taken.text(), t.text);
        EXPECT_EQ(taken.state, t.state) << t.text;
    }
}

TEST(RecordFeed, AWatcherThatFallsBehindIsCutOffAndTheOthersGoOn) {
    RecordFeed feed;
    std::vector<std::vector<std::string>> announced;
    // Registered before the joins, so that they are announced too.
    feed.onWatchersChanged(
        [&](const std::vector<std::string>& names) { announced.push_back(names); });
    Wakes slowWakes, fastWakes;
    const auto slow = feed.join("slow", slowWakes.fn());
    const auto fast = feed.join("fast", fastWakes.fn());
    const std::string line(1000, 'x');
    std::size_t published = 0;
    // Stops while the slow watcher's backlog is still within the limit but has no room for another
    // 1000-byte line, whatever the limit is. The fast watcher takes each line at once, so its
    // backlog never builds up.
    while (published + line.size() <= RecordFeed::kBacklogLimit) {
        feed.publish(line);
        published += line.size();
        EXPECT_EQ(feed.take(fast).text(), line);
    }
    EXPECT_FALSE(feed.cutOff(slow));
    feed.publish(line);  // one more than the slow one may have waiting
    EXPECT_TRUE(feed.cutOff(slow));
    EXPECT_FALSE(feed.cutOff(fast));
    const RecordFeed::Taken dropped = feed.take(slow);
    EXPECT_EQ(dropped.state, State::kCutOff);
    // Being cut off discards the whole backlog, not just the line that went over.
    EXPECT_TRUE(dropped.lines.empty());
    EXPECT_EQ(feed.take(fast).text(), line);
    EXPECT_EQ(feed.take(fast).state, State::kLive);
    const std::vector<std::vector<std::string>> expected = {{"slow"}, {"slow", "fast"}, {"fast"}};
    EXPECT_EQ(announced, expected);
    EXPECT_EQ(slowWakes.count, 2);  // the first line, then the cut
}

TEST(RecordFeed, TakesAtMostSoManyWatchersAndForgetsThoseWhoLeave) {
    RecordFeed feed;
    std::vector<RecordFeed::WatcherHandle> watchers;
    for (std::size_t i = 0; i < RecordFeed::kMaxWatchers; ++i) {
        watchers.push_back(feed.join("w" + std::to_string(i), [] {}));
        ASSERT_NE(watchers.back(), nullptr);
    }
    EXPECT_EQ(feed.join("one too many", [] {}), nullptr);
    feed.leave(watchers.front());
    feed.leave(watchers.front());  // twice is harmless
    // A handle that has left can still be passed to take and reads as ended, not as cut off.
    EXPECT_EQ(feed.take(watchers.front()).state, State::kEnded);
    EXPECT_NE(feed.join("now there is room", [] {}), nullptr);
    EXPECT_EQ(feed.watcherNames().size(), RecordFeed::kMaxWatchers);
}

TEST(RecordFeed, WatchersMessageIsJsonOfTheNames) {
    EXPECT_EQ(watchersMessage({}), R"({"watchers":[]})");
    // The name holds a quote, a backslash and a newline. The expected text is a raw literal, so
    // each must appear as a two-character escape.
    EXPECT_EQ(watchersMessage({"alice", "b\"o\\b\n"}), R"({"watchers":["alice","b\"o\\b\n"]})");
}

}  // namespace
}  // namespace velmo
