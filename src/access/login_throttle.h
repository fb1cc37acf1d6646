// How fast passwords may be guessed: which login that needs a password hash may have it now,
// and how long a failure holds back its client. Pure logic over client groups (client_group.h)
// and user names; the caller passes the time. Not thread-safe: its owner (Accounts) locks.
//
// The rules:
//  - One attempt at a time per client group: while one is admitted and not done, or while the
//    delay its last failure earned runs, the group's next attempt is refused at once (TooSoon).
//    Only the very same credentials as the attempt under way (a browser's requests in parallel)
//    are told to wait for its outcome instead (SameAsUnderWay).
//  - Failures are counted per group and per user name (failures in a row). A failure's delay is
//    1 s doubled for each earlier failure of the group or of the user, whichever has more, at
//    most 60 s. The user's count makes the delay of every group that guesses at it grow, but
//    never holds back a login for that user from a group without failures of its own.
//  - A success clears the user's failures and the group's failures for that user; failures for
//    other names stay. Ten minutes without a failure forget a group's or a user's failures.
//  - Admitted attempts are checked one at a time (login_lane.h): groups without failures before
//    groups with, within each attempts at users without failures first, then in the order they
//    came.
//  - While more than kBudget failures happened in the last minute, they start one every
//    LoginLane::kPace (2 s) at most, so that failures stay within about twice the budget.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <string>
#include <unordered_map>
#include <variant>

#include "access/login_lane.h"
#include "access/recent_table.h"

namespace velmo {

class LoginThrottle {
  public:
    using Clock = std::chrono::steady_clock;

    static constexpr Clock::duration kFirstDelay = std::chrono::seconds(1);
    static constexpr Clock::duration kMaxDelay = std::chrono::seconds(60);
    static constexpr Clock::duration kFailureMemory = std::chrono::minutes(10);
    static constexpr std::size_t kMaxRemembered = 10000;  // groups, users, and each of their pairs
    static constexpr std::size_t kBudget = 30;            // failures a minute before the lane

    // HashNow: check it now. WaitForTurn: ask turn() until it says so. TooSoon: refused, the
    // group has an attempt under way or a failure delay running; `retryAfter` is what is left of
    // the delay (a second when an attempt is under way). Busy: refused, LoginLane::kMaxWaiting
    // better ranked attempts wait already. SameAsUnderWay: not begun, the group's attempt under
    // way has the same credentials; once it is done they are remembered (verified) or the group
    // held back (failed): ask again a little later.
    using HashNow = Authenticator::HashNow;
    using WaitForTurn = Authenticator::WaitForTurn;
    using TooSoon = Authenticator::TooSoon;
    using Busy = Authenticator::Busy;
    using SameAsUnderWay = Authenticator::SameAsUnderWay;
    using Admission = Authenticator::Admission;
    using Turn = LoginLane::Turn;

    // Begins an attempt of `group` at `user`'s password unless it is refused; `credentials`
    // tells the same credentials apart (a digest, never the password). Every admitted attempt
    // is ended by done().
    Admission admit(const std::string& group, const std::string& user,
                    const std::string& credentials, Clock::time_point now);

    // Whether the waiting attempt of `group` may start now (WaitForTurn). After kDropped it is
    // to be ended (done) without a check.
    Turn turn(const std::string& group, Clock::time_point now);

    // Ends `group`'s attempt, checked or abandoned; nothing when it has none.
    void done(const std::string& group);

    // A failed login of `group` at `user`: counts it and returns the delay it earns, which
    // also holds back the group's next attempt.
    Clock::duration failed(const std::string& group, const std::string& user,
                           Clock::time_point now);

    // A login of `group` as `user` succeeded: forgets the failures that protected `user`.
    void succeeded(const std::string& group, const std::string& user, Clock::time_point now);

    // What is left at `now` of the delay `group`'s last failure earned; zero when none.
    Clock::duration holdBack(const std::string& group, Clock::time_point now);

    // Whether any failure is remembered.
    bool remembersFailures() const { return groups_.size() != 0 || users_.size() != 0; }

  private:
    struct GroupFailures {
        unsigned count = 0;  // the sum of its pairs' counts, as far as they are remembered
        Clock::time_point heldUntil;
    };

    void prune(Clock::time_point now);
    bool overBudget(Clock::time_point now);

    RecentTable<std::string, GroupFailures> groups_;
    RecentTable<std::string, unsigned> users_;
    RecentTable<std::string, unsigned> pairs_;      // "user:group" (a user name holds no ':')
    std::deque<Clock::time_point> recentFailures_;  // the last kBudget + 1 at most
    // The groups with an admitted attempt, and its credentials.
    std::unordered_map<std::string, std::string> underWay_;
    LoginLane lane_;
};

}  // namespace velmo
