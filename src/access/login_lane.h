// The line in front of the password hash: logins that need one are checked one at a time, the
// best ranked first, so that a client without failures does not wait behind a crowd of
// guessers; while paced (failed logins come in faster than the service allows), each starts at
// least kPace after the one before. Each entry is one client group, which has at most one login
// in the lane (Accounts admits one at a time per group). Pure logic: the caller passes the time
// and asks again (turn) until it is the entry's turn. Not thread-safe: its owner locks.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/authenticator.h"

namespace velmo {

class LoginLane {
  public:
    using Clock = std::chrono::steady_clock;

    // Failed logins past the budget (LoginThrottle::kBudget a minute) add at most as many again.
    static constexpr Clock::duration kPace = std::chrono::seconds(2);
    static constexpr std::size_t kMaxWaiting = 64;

    // kWait: ask again later; kGo: check it now, finish() when done; kDropped: pushed out by a
    // better ranked entry, answer "busy".
    using Turn = Authenticator::Turn;

    // Lines up `client` with `rank` (lower goes first; equal ranks in the order they came).
    // When kMaxWaiting wait already, the newest of the worst ranked gives way to it if it ranks
    // better; false when nobody does (answer "busy").
    bool enter(const std::string& client, unsigned rank);

    // Whether `client`'s login may start at `now`: when no login of the lane is running, no
    // better entry waits, and, if `paced`, kPace has passed since the last one started. kGo
    // takes it out of the line and makes it the running one.
    Turn turn(const std::string& client, Clock::time_point now, bool paced);

    // `client`'s login is done (checked) or abandoned, whether it waited or ran; nothing when it
    // is not in the lane.
    void leave(const std::string& client);

    std::size_t waiting() const { return waiting_.size(); }

  private:
    struct Entry {
        std::string client;
        unsigned rank;
        std::uint64_t arrival;
    };
    static bool before(const Entry& a, const Entry& b);
    // The entry that goes next: best rank, then first come.
    const Entry* next() const;

    std::vector<Entry> waiting_;        // at most kMaxWaiting
    std::vector<std::string> dropped_;  // pushed out, not yet told
    std::optional<std::string> running_;
    std::optional<Clock::time_point> lastStart_;
    std::uint64_t arrivals_ = 0;
};

}  // namespace velmo
