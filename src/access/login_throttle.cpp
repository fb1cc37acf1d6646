/*
 * Decides when a login may be hashed and how long a group waits after a failure. admit turns away
 * a group that is busy or held back, then ranks it in the lane; turn lets it start, and done frees
 * the group. The outcome goes to failed or succeeded, which keep counts by group, by user and by
 * the pair of both. The times of recent failures decide whether the lane is paced.
 */
#include "access/login_throttle.h"

#include <algorithm>

namespace velmo {
namespace {

using namespace std::chrono_literals;

// Failures in a row past this many earn the longest delay anyway: 1 s doubled six times is over a
// minute. Counts stop growing far beyond it.
constexpr unsigned kCountedFailures = 7;
constexpr unsigned kMaxCount = 1u << 20;

// The delay that the `count`th failure in a row earns: 1 s, doubled for each earlier one, at most
// a minute.
LoginThrottle::Clock::duration delayAfter(unsigned count) {
    // `count` must be at least 1, as 0 would wrap around. The 3rd failure gives 2 doublings, 4 s;
    // the 7th gives 64 s, cut to 60 s.
    const unsigned doublings = std::min(count, kCountedFailures) - 1;
    return std::min<LoginThrottle::Clock::duration>(LoginThrottle::kFirstDelay * (1u << doublings),
                                                    LoginThrottle::kMaxDelay);
}

std::string pairKey(const std::string& group, const std::string& user) {
    return user + ':' + group;
}

}  // namespace

void LoginThrottle::prune(Clock::time_point now) {
    groups_.prune(now - kFailureMemory, kMaxRemembered - 1);
    users_.prune(now - kFailureMemory, kMaxRemembered - 1);
    pairs_.prune(now - kFailureMemory, kMaxRemembered - 1);
}

bool LoginThrottle::overBudget(Clock::time_point now) {
    // Times are added at the back, so the oldest are at the front and the loop can stop at the
    // first one younger than a minute.
    while (!recentFailures_.empty() && now - recentFailures_.front() >= 1min) {
        recentFailures_.pop_front();
    }
    return recentFailures_.size() > kBudget;
}

LoginThrottle::Admission LoginThrottle::admit(const std::string& group, const std::string& user,
                                              const std::string& credentials,
                                              Clock::time_point now) {
    if (const auto found = underWay_.find(group); found != underWay_.end()) {
        if (found->second == credentials) return SameAsUnderWay{};
        return TooSoon{1s};
    }
    if (const auto left = holdBack(group, now); left > Clock::duration::zero()) {
        return TooSoon{left};
    }
    const auto* groupFailures = groups_.find(group);
    const bool groupFailed = groupFailures != nullptr && groupFailures->value.count != 0;
    const bool userFailed = users_.find(user) != nullptr;
    // Ranks run from 0 to 3, with the group's failures weighing more: a clean group trying a user
    // with failures (1) goes ahead of a failing group trying a clean user (2).
    if (!lane_.enter(group, (groupFailed ? 2u : 0u) + (userFailed ? 1u : 0u))) return Busy{};
    // Recorded only once the lane has taken the group, so Busy leaves no attempt to end.
    underWay_.emplace(group, credentials);
    if (turn(group, now) == Turn::kGo) return HashNow{};
    return WaitForTurn{};
}

LoginThrottle::Turn LoginThrottle::turn(const std::string& group, Clock::time_point now) {
    return lane_.turn(group, now, overBudget(now));
}

void LoginThrottle::done(const std::string& group) {
    lane_.leave(group);
    underWay_.erase(group);
}

LoginThrottle::Clock::duration LoginThrottle::failed(const std::string& group,
                                                     const std::string& user,
                                                     Clock::time_point now) {
    prune(now);
    recentFailures_.push_back(now);
    // One more than the budget is all overBudget needs to see, which bounds the queue.
    if (recentFailures_.size() > kBudget + 1) recentFailures_.pop_front();

    unsigned& pair = pairs_.touch(pairKey(group, user), now).value;
    pair = std::min(pair + 1, kMaxCount);
    unsigned& forUser = users_.touch(user, now).value;
    forUser = std::min(forUser + 1, kMaxCount);
    GroupFailures& forGroup = groups_.touch(group, now).value;
    forGroup.count = std::min(forGroup.count + 1, kMaxCount);

    // The larger count decides, so guesses at one user from many groups still slow down: a group's
    // first failure that is the user's 5th earns 16 s.
    const Clock::duration delay = delayAfter(std::max(forGroup.count, forUser));
    forGroup.heldUntil = now + delay;
    return delay;
}

void LoginThrottle::succeeded(const std::string& group, const std::string& user,
                              Clock::time_point now) {
    if (!remembersFailures()) return;
    prune(now);
    // Done before the pair is looked up, so the user's count goes even if the failures came from
    // other groups.
    users_.erase(user);
    const std::string key = pairKey(group, user);
    const auto* pair = pairs_.find(key);
    if (pair == nullptr) return;
    if (auto* forGroup = groups_.find(group)) {
        // Takes off only this user's share: of 5 group failures with 3 for this user, 2 remain and
        // so does the hold. The min keeps the count from wrapping below zero if the two tables
        // have forgotten different entries.
        forGroup->value.count -= std::min(forGroup->value.count, pair->value);
        if (forGroup->value.count == 0) groups_.erase(group);
    }
    pairs_.erase(key);
}

LoginThrottle::Clock::duration LoginThrottle::holdBack(const std::string& group,
                                                       Clock::time_point now) {
    const auto* failures = groups_.find(group);
    if (failures == nullptr || failures->value.heldUntil <= now) return Clock::duration::zero();
    return failures->value.heldUntil - now;
}

}  // namespace velmo
