/*
 * Drives a LoginThrottle through whole login attempts at times computed from a fixed start, so no
 * test has to sleep. An attempt goes through admit, then turn if it was told to wait, then done
 * when its check is over, and last failed or succeeded with the outcome. The throttle carries
 * counts, delays and the waiting lane from one step to the next, so most expectations hold only in
 * the order written. The table of logins skips admission and feeds outcomes straight to a throttle
 * of its own for each case.
 */
#include "access/login_throttle.h"

#include <gtest/gtest.h>

#include <vector>

namespace velmo {
namespace {

using namespace std::chrono_literals;
using Clock = LoginThrottle::Clock;

// GoogleTest builds a new fixture object for each test, so counts, delays and waiting attempts
// never leak from one test into the next.
class LoginThrottleTest : public ::testing::Test {
  protected:
    Clock::time_point at(Clock::duration offset) const { return start_ + offset; }

    // An attempt with credentials of its own unless `credentials` names them.
    LoginThrottle::Admission admit(const std::string& group, Clock::duration offset,
                                   const std::string& user = "alice",
                                   std::string credentials = {}) {
        // The counter makes unnamed attempts differ. With equal credentials, a second attempt of a
        // busy group would be answered SameAsUnderWay where a test expects TooSoon.
        if (credentials.empty()) credentials = "guess " + std::to_string(++attempts_);
        return throttle_.admit(group, user, credentials, at(offset));
    }

    // A failed attempt: admitted, checked, counted; returns its delay.
    Clock::duration fail(const std::string& group, const std::string& user,
                         Clock::duration offset) {
        // done ends the check and frees the turn before the failure is counted. Some tests call
        // this helper without admit, so done must also accept a group with nothing under way.
        throttle_.done(group);
        return throttle_.failed(group, user, at(offset));
    }

    const Clock::time_point start_ = Clock::now();
    LoginThrottle throttle_;
    int attempts_ = 0;
};

// A refusal's time left, or -1 s when the admission is no TooSoon.
Clock::duration tooSoon(const LoginThrottle::Admission& admission) {
    // get_if gives null for the other alternatives. A real wait is not negative, so -1 s cannot be
    // mistaken for one, not even for a wait of 0 s.
    const auto* refused = std::get_if<LoginThrottle::TooSoon>(&admission);
    return refused ? refused->retryAfter : Clock::duration(-1s);
}

TEST_F(LoginThrottleTest, OneAttemptAtATimePerGroup) {
    // This attempt stays under way until done("g1") below; the answers in between depend on it.
    EXPECT_TRUE(std::holds_alternative<LoginThrottle::HashNow>(admit("g1", 0s, "alice", "a")));
    EXPECT_EQ(tooSoon(admit("g1", 0s)), 1s);
    // The very same credentials wait for its outcome; they begin no attempt of their own.
    EXPECT_TRUE(
        std::holds_alternative<LoginThrottle::SameAsUnderWay>(admit("g1", 0s, "alice", "a")));
    EXPECT_EQ(tooSoon(admit("g1", 0s, "bob")), 1s);  // whatever user it tries
    // Another group's attempt waits for its turn: one check at a time.
    EXPECT_TRUE(std::holds_alternative<LoginThrottle::WaitForTurn>(admit("g2", 0s)));
    EXPECT_EQ(throttle_.turn("g2", at(0s)), LoginThrottle::Turn::kWait);
    throttle_.done("g1");
    EXPECT_EQ(throttle_.turn("g2", at(0s)), LoginThrottle::Turn::kGo);
    throttle_.done("g2");
    EXPECT_TRUE(std::holds_alternative<LoginThrottle::HashNow>(admit("g1", 0s)));

    // A failure's delay holds the group back for what is left of it.
    EXPECT_EQ(fail("g1", "alice", 1s), 1s);
    // The failure at 1 s earned a delay of 1 s, which ends at 2 s; at 1.4 s, 600 ms of it are
    // left.
    EXPECT_EQ(tooSoon(admit("g1", 1s + 400ms)), 600ms);
    EXPECT_EQ(throttle_.holdBack("g1", at(1s + 400ms)), 600ms);
    // The delay is over at exactly 2 s, not just after it.
    EXPECT_TRUE(std::holds_alternative<LoginThrottle::HashNow>(admit("g1", 2s)));
    // The second failure doubles the delay to 2 s, so it runs until 4 s and 1 s is left at 3 s.
    EXPECT_EQ(fail("g1", "alice", 2s), 2s);
    EXPECT_EQ(tooSoon(admit("g1", 3s)), 1s);
    EXPECT_EQ(throttle_.holdBack("g2", at(3s)), 0s);
}

// Failed (expected delay) and successful logins of (group, user) at a time, in order.
struct Login {
    const char* group;
    const char* user;
    Clock::duration at;
    bool succeeds;
    Clock::duration delay;  // of a failure
};

// The expected delays follow 2^(n-1) seconds, at most 60, where n is the larger of the group's and
// the user's failure counts. When g2 first guesses at alice after one failure from g1, the group's
// count is 1 but alice's is 2, hence 2 s. A seventh failure would give 64 s and is cut to 60 s.
TEST_F(LoginThrottleTest, FailuresCountPerGroupAndPerUserAndASuccessClearsOnlyItsUser) {
    const struct {
        const char* name;
        std::vector<Login> logins;
    } cases[] = {
        {"each failure of a group doubles its delay up to a minute",
         {{"g1", "alice", 0s, false, 1s},
          {"g1", "bob", 1s, false, 2s},
          {"g1", "carol", 3s, false, 4s},
          {"g1", "dave", 7s, false, 8s},
          {"g1", "erin", 15s, false, 16s},
          {"g1", "frank", 31s, false, 32s},
          {"g1", "grace", 63s, false, 60s},
          {"g1", "heidi", 123s, false, 60s}}},
        {"each failure at a user doubles the delay of whichever group guesses",
         {{"g1", "alice", 0s, false, 1s},
          {"g2", "alice", 0s, false, 2s},
          {"g3", "alice", 0s, false, 4s},
          {"g1", "bob", 1s, false, 2s}}},
        {"a login of another user from the guessing group keeps its failures",
         {{"g1", "alice", 0s, false, 1s},
          {"g1", "alice", 1s, false, 2s},
          {"g1", "eve", 3s, true, 0s},
          {"g1", "alice", 3s, false, 4s},
          {"g1", "eve", 7s, true, 0s},
          {"g1", "alice", 7s, false, 8s}}},
        {"the user's success from elsewhere clears its count, not the guessing group's",
         {{"g1", "alice", 0s, false, 1s},
          {"g1", "alice", 1s, false, 2s},
          {"g2", "alice", 3s, true, 0s},
          {"g1", "alice", 3s, false, 4s},
          {"g2", "alice", 4s, false, 2s}}},
        {"the user's success from the group clears the group's failures for it only",
         {{"g1", "alice", 0s, false, 1s},
          {"g1", "bob", 1s, false, 2s},
          {"g1", "alice", 3s, true, 0s},
          {"g1", "carol", 3s, false, 2s},
          {"g1", "bob", 5s, true, 0s},
          {"g1", "carol", 5s, true, 0s},
          {"g1", "dave", 5s, false, 1s}}},
        {"ten minutes without a failure forget it",
         {{"g1", "alice", 0s, false, 1s},
          {"g2", "bob", 9min, false, 1s},
          {"g1", "alice", 9min, false, 2s},
          {"g1", "alice", 19min + 1s, false, 1s}}},
    };
    for (const auto& c : cases) {
        // A fresh throttle per case, since the cases reuse the same groups and users from time 0.
        LoginThrottle throttle;
        for (const Login& login : c.logins) {
            if (login.succeeds) {
                throttle.succeeded(login.group, login.user, at(login.at));
            } else {
                EXPECT_EQ(throttle.failed(login.group, login.user, at(login.at)), login.delay)
                    << c.name << ": " << login.group << " at " << login.user;
            }
        }
    }
}

TEST_F(LoginThrottleTest, AUsersFailuresNeverHoldBackAGroupWithoutFailures) {
    // Eight failures a minute apart bring the delay to its 60 s limit. The last one, at 7 min,
    // still holds g1 back a second later, while g2 goes straight in although it tries the same
    // user, alice.
    for (int i = 0; i < 8; ++i) fail("g1", "alice", std::chrono::seconds(60 * i));
    EXPECT_GT(throttle_.holdBack("g1", at(7min + 1s)), 0s);
    EXPECT_EQ(throttle_.holdBack("g2", at(7min + 1s)), 0s);
    EXPECT_TRUE(std::holds_alternative<LoginThrottle::HashNow>(admit("g2", 7min + 1s)));
}

TEST_F(LoginThrottleTest, TheOldestGroupIsForgottenWhenTheTableIsFull) {
    EXPECT_EQ(fail("oldest", "u0", 0s), 1s);
    EXPECT_EQ(fail("kept", "u1", 0s), 1s);
    EXPECT_EQ(fail("kept", "u2", 1s), 2s);
    // Together with "oldest" and "kept" this makes kMaxRemembered groups and, as "kept" failed
    // twice, kMaxRemembered + 1 failures. Each failure has its own user, so the delays below come
    // from the group's count alone.
    for (std::size_t i = 0; i < LoginThrottle::kMaxRemembered - 2; ++i) {
        const std::string n = std::to_string(i);
        fail("client " + n, "user " + n, 2s);
    }
    EXPECT_EQ(fail("kept", "u3", 3s), 4s);
    // Were its first failure still remembered, this would be the second and cost 2 s.
    EXPECT_EQ(fail("oldest", "u4", 3s), 1s);
}

TEST_F(LoginThrottleTest, BetterRankedFirstAndOneEveryTwoSecondsOverThirtyFailuresAMinute) {
    // fail ends each check before the next group asks, so every admission finds the turn free and
    // gets HashNow.
    for (std::size_t i = 0; i < LoginThrottle::kBudget; ++i) {
        const std::string group = "guesser " + std::to_string(i);
        ASSERT_TRUE(std::holds_alternative<LoginThrottle::HashNow>(admit(group, 0s)));
        fail(group, "alice", 1s);
    }
    EXPECT_TRUE(std::holds_alternative<LoginThrottle::HashNow>(admit("g", 2s)));
    fail("g", "alice", 2s);  // the 31st in a minute

    // Ranked: a group without failures for a user without failures, then for a guessed user,
    // then a guessing group.
    const std::string guesser = "guesser 0";
    // Listed from the worst rank to the best, so order of arrival cannot explain the order of the
    // turns below.
    const std::pair<std::string, std::string> waiting[] = {
        {guesser, "alice"}, {"clean", "alice"}, {"fresh", "bob"}};
    for (const auto& [group, user] : waiting) {
        ASSERT_TRUE(std::holds_alternative<LoginThrottle::WaitForTurn>(admit(group, 2s, user)))
            << group;
    }
    EXPECT_EQ(tooSoon(admit("fresh", 2s)), 1s);  // one attempt per group, in the lane too
    EXPECT_EQ(throttle_.turn("fresh", at(3s)), LoginThrottle::Turn::kWait);  // one every 2 s
    // The last check began at 2 s, so one may start at 4 s. The worse ranked ask first and must
    // still leave the turn to "fresh".
    EXPECT_EQ(throttle_.turn(guesser, at(4s)), LoginThrottle::Turn::kWait);
    EXPECT_EQ(throttle_.turn("clean", at(4s)), LoginThrottle::Turn::kWait);
    EXPECT_EQ(throttle_.turn("fresh", at(4s)), LoginThrottle::Turn::kGo);
    throttle_.done("fresh");
    throttle_.succeeded("fresh", "bob", at(4s));
    EXPECT_EQ(throttle_.turn("clean", at(5s)), LoginThrottle::Turn::kWait);
    EXPECT_EQ(throttle_.turn("clean", at(6s)), LoginThrottle::Turn::kGo);
    throttle_.done("clean");
    EXPECT_EQ(throttle_.turn(guesser, at(8s)), LoginThrottle::Turn::kGo);
    fail(guesser, "alice", 8s);

    // Paced while over the budget...
    EXPECT_TRUE(std::holds_alternative<LoginThrottle::HashNow>(admit("later", 60s)));
    throttle_.done("later");
    EXPECT_TRUE(std::holds_alternative<LoginThrottle::WaitForTurn>(admit("sooner", 60500ms)));
    // Here done takes an attempt out of the lane that never got its turn.
    throttle_.done("sooner");
    // ...until the failures of the first second are a minute old.
    EXPECT_TRUE(std::holds_alternative<LoginThrottle::HashNow>(admit("later", 61s)));
    throttle_.done("later");
    EXPECT_TRUE(std::holds_alternative<LoginThrottle::HashNow>(admit("sooner", 61100ms)));
}

}  // namespace
}  // namespace velmo
