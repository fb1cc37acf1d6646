#include "access/accounts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "common/base64.h"

namespace velmo {
namespace {

using namespace std::chrono_literals;
using Clock = Accounts::Clock;

std::string basic(std::string_view credential) {
    const std::vector<unsigned char> bytes(credential.begin(), credential.end());
    return "Basic " + base64Encode(bytes);
}

// Accounts over alice ("wonderland") and bob ("builder"), hashed with few iterations, whose
// password checks are counted.
class AccountsTest : public ::testing::Test {
  protected:
    AccountsTest()
        : accounts_(Users{{"alice", {hashPassword("wonderland", 10)}},
                          {"bob", {hashPassword("builder", 10), Role::kAuditor}}},
                    [this](std::string_view password, std::string_view stored) {
                        ++hashes_;
                        {
                            std::lock_guard lock(mutex_);
                            lastHash_ = std::string(stored);
                        }
                        return verifyPassword(password, stored);
                    }) {}

    Accounts::Verdict check(std::string_view credential, std::string_view client = "10.0.0.1",
                            Clock::duration after = 0s) {
        const std::string value = basic(credential);
        return accounts_.check(value, client, start_ + after);
    }

    // The delay of a verdict that must be Failed.
    Clock::duration delayOf(const Accounts::Verdict& verdict) {
        const auto* failed = std::get_if<Accounts::Failed>(&verdict);
        EXPECT_NE(failed, nullptr);
        return failed ? failed->delay : Clock::duration::zero();
    }

    const Clock::time_point start_ = Clock::now();
    std::atomic<int> hashes_ = 0;
    std::mutex mutex_;
    std::string lastHash_;  // guarded by mutex_: the stored hash of the last check
    Accounts accounts_;
};

TEST_F(AccountsTest, VerdictOnEachKindOfCredentials) {
    const auto allowed = check("alice:wonderland");
    ASSERT_TRUE(std::holds_alternative<Accounts::Allowed>(allowed));
    EXPECT_EQ(std::get<Accounts::Allowed>(allowed).user, "alice");

    const auto wrong = check("bob:wonderland", "10.0.0.2");
    ASSERT_TRUE(std::holds_alternative<Accounts::Failed>(wrong));
    EXPECT_EQ(std::get<Accounts::Failed>(wrong).user, "bob");
    EXPECT_EQ(std::get<Accounts::Failed>(wrong).delay, 1s);

    // An unknown user costs a hash like a known one, and fails the same way.
    hashes_ = 0;
    const auto unknown = check("mallory:wonderland", "10.0.0.3");
    ASSERT_TRUE(std::holds_alternative<Accounts::Failed>(unknown));
    EXPECT_EQ(std::get<Accounts::Failed>(unknown).user, "mallory");
    EXPECT_EQ(std::get<Accounts::Failed>(unknown).delay, 1s);
    EXPECT_EQ(hashes_, 1);
    EXPECT_TRUE(wellFormedHash(lastHash_));

    // No credentials, or none that are Basic: missing, without a hash.
    hashes_ = 0;
    for (const std::optional<std::string_view> value :
         {std::optional<std::string_view>(), std::optional<std::string_view>("Bearer abc"),
          std::optional<std::string_view>("Basic !!!"),
          std::optional<std::string_view>("Basic YWxpY2U=")}) {
        EXPECT_TRUE(
            std::holds_alternative<Accounts::Missing>(accounts_.check(value, "10.0.0.4", start_)));
    }
    EXPECT_EQ(hashes_, 0);
}

TEST_F(AccountsTest, FailuresFromOneAddressDoubleTheDelayUpToAMinute) {
    const Clock::duration expected[] = {1s, 2s, 4s, 8s, 16s, 32s, 60s, 60s, 60s};
    Clock::duration t = 0s;
    for (const Clock::duration delay : expected) {
        EXPECT_EQ(delayOf(check("alice:guess", "10.0.0.1", t)), delay);
        t += 1s;
    }
    // Another address has its own count; an unknown user counts like a wrong password.
    EXPECT_EQ(delayOf(check("nobody:guess", "10.0.0.2", t)), 1s);
    EXPECT_EQ(delayOf(check("nobody:guess", "10.0.0.2", t)), 2s);

    // Another user's success from the address forgets none of its failures at alice: logging in
    // as oneself between guesses gains nothing.
    EXPECT_TRUE(std::holds_alternative<Accounts::Allowed>(check("bob:builder", "10.0.0.1", t)));
    EXPECT_EQ(delayOf(check("alice:guess", "10.0.0.1", t)), 60s);
    EXPECT_EQ(delayOf(check("nobody:guess", "10.0.0.2", t)), 4s);
    // Alice's own success does, and her count.
    EXPECT_TRUE(
        std::holds_alternative<Accounts::Allowed>(check("alice:wonderland", "10.0.0.1", t)));
    EXPECT_EQ(delayOf(check("alice:guess", "10.0.0.3", t)), 1s);
}

TEST_F(AccountsTest, FailuresAreForgottenAfterTenQuietMinutes) {
    EXPECT_EQ(delayOf(check("alice:guess", "10.0.0.1", 0s)), 1s);
    EXPECT_EQ(delayOf(check("alice:guess", "10.0.0.1", 9min)), 2s);
    EXPECT_EQ(delayOf(check("alice:guess", "10.0.0.1", 18min + 59s)), 4s);
    EXPECT_EQ(delayOf(check("alice:guess", "10.0.0.1", 29min)), 1s);
}

// The event loop's questions before a hash: one attempt per client (an IPv6 client by its /64)
// while one is checked or its failure's delay runs; remembered credentials are not asked.
TEST_F(AccountsTest, AdmitsOneAttemptPerClientAtATime) {
    const auto admit = [&](std::string_view client, Clock::duration after,
                           std::string_view credential = "alice:guess") {
        return accounts_.admit(basic(credential), client, start_ + after);
    };
    const auto refusedFor = [](const Accounts::Admission& admission) {
        const auto* refused = std::get_if<Accounts::TooSoon>(&admission);
        return refused ? refused->retryAfter : Clock::duration(-1s);
    };
    ASSERT_TRUE(std::holds_alternative<Accounts::Allowed>(check("bob:builder", "2001:db8::7")));
    ASSERT_TRUE(std::holds_alternative<Accounts::HashNow>(admit("2001:db8:0:0:1::1", 0s)));
    EXPECT_EQ(refusedFor(admit("2001:db8:0:0:2::2", 0s, "alice:other")), 1s);  // the same /64
    // The same credentials wait for its outcome instead (a browser's requests in parallel).
    EXPECT_TRUE(std::holds_alternative<Accounts::SameAsUnderWay>(admit("2001:db8::2", 0s)));
    // Another client's waits for its turn: one hash at a time.
    EXPECT_TRUE(std::holds_alternative<Accounts::WaitForTurn>(admit("2001:db8:0:1::1", 0s)));
    // Credentials verified lately are judged without an admission, and still let in.
    const auto bob = accounts_.checkRemembered(basic("bob:builder"), "2001:db8::2", start_);
    ASSERT_TRUE(bob.has_value());
    ASSERT_TRUE(std::holds_alternative<Accounts::Allowed>(*bob));
    EXPECT_EQ(std::get<Accounts::Allowed>(*bob).roles, Roles(Role::kAuditor));

    // The check ends the attempt; the failure's delay then holds the /64 back.
    EXPECT_EQ(delayOf(check("alice:guess", "2001:db8:0:0:1::1", 0s)), 1s);
    EXPECT_EQ(accounts_.turn("2001:db8:0:1::1", start_), Accounts::Turn::kGo);
    accounts_.withdraw("2001:db8:0:1::1");
    EXPECT_EQ(refusedFor(admit("2001:db8::9", 250ms)), 750ms);
    EXPECT_TRUE(std::holds_alternative<Accounts::HashNow>(admit("2001:db8::9", 1s)));
    accounts_.withdraw("2001:db8::9");
    EXPECT_TRUE(std::holds_alternative<Accounts::HashNow>(admit("2001:db8::9", 1s)));
}

TEST_F(AccountsTest, VerifiedCredentialsAreRememberedForFiveMinutes) {
    ASSERT_TRUE(std::holds_alternative<Accounts::Allowed>(check("alice:wonderland")));
    EXPECT_EQ(hashes_, 1);
    // From any address, until five minutes have passed.
    const auto again = check("alice:wonderland", "10.0.0.9", 4min + 59s);
    ASSERT_TRUE(std::holds_alternative<Accounts::Allowed>(again));
    EXPECT_EQ(std::get<Accounts::Allowed>(again).user, "alice");
    EXPECT_EQ(std::get<Accounts::Allowed>(again).roles, Roles::byDefault());
    EXPECT_EQ(hashes_, 1);

    // Other credentials are not: a wrong password for the same user is hashed and fails.
    EXPECT_TRUE(std::holds_alternative<Accounts::Failed>(check("alice:wonderlanD", "10.0.0.9")));
    EXPECT_EQ(hashes_, 2);

    EXPECT_TRUE(std::holds_alternative<Accounts::Allowed>(check("alice:wonderland", "x", 5min)));
    EXPECT_EQ(hashes_, 3);
    EXPECT_TRUE(std::holds_alternative<Accounts::Allowed>(check("alice:wonderland", "x", 9min)));
    EXPECT_EQ(hashes_, 3);
}

TEST_F(AccountsTest, ARememberedLoginForgetsTheAddressFailures) {
    ASSERT_TRUE(std::holds_alternative<Accounts::Allowed>(check("alice:wonderland", "a")));
    EXPECT_EQ(delayOf(check("alice:guess", "b")), 1s);
    EXPECT_EQ(delayOf(check("alice:guess", "b")), 2s);
    ASSERT_TRUE(std::holds_alternative<Accounts::Allowed>(check("alice:wonderland", "b")));
    EXPECT_EQ(hashes_, 3);
    EXPECT_EQ(delayOf(check("alice:guess", "b")), 1s);
}

// The event loop's question: a verdict without a hash, or none.
TEST_F(AccountsTest, RememberedVerdictsNeedNoHash) {
    const auto remembered = [&](std::optional<std::string_view> value, Clock::duration after) {
        return accounts_.checkRemembered(value, "10.0.0.1", start_ + after);
    };
    const std::string alice = basic("alice:wonderland");
    for (const std::optional<std::string_view> value :
         {std::optional<std::string_view>(), std::optional<std::string_view>("Basic !!!")}) {
        const auto verdict = remembered(value, 0s);
        ASSERT_TRUE(verdict.has_value());
        EXPECT_TRUE(std::holds_alternative<Accounts::Missing>(*verdict));
    }
    EXPECT_EQ(remembered(alice, 0s), std::nullopt);
    EXPECT_EQ(hashes_, 0);

    ASSERT_TRUE(std::holds_alternative<Accounts::Allowed>(check("alice:wonderland")));
    EXPECT_EQ(delayOf(check("alice:guess", "10.0.0.1", 1s)), 1s);
    const auto verdict = remembered(alice, 1s);
    ASSERT_TRUE(verdict.has_value());
    ASSERT_TRUE(std::holds_alternative<Accounts::Allowed>(*verdict));
    EXPECT_EQ(std::get<Accounts::Allowed>(*verdict).user, "alice");
    EXPECT_EQ(accounts_.holdBack("10.0.0.1", start_ + 1s), 0s);  // its failures are forgotten
    EXPECT_EQ(remembered(basic("alice:guess"), 1s), std::nullopt);
    EXPECT_EQ(remembered(alice, 5min), std::nullopt);
    EXPECT_EQ(hashes_, 2);
}

TEST_F(AccountsTest, HoldBackIsWhatIsLeftOfTheLastDelay) {
    const auto holdBack = [&](Clock::duration at) {
        return accounts_.holdBack("10.0.0.1", start_ + at);
    };
    EXPECT_EQ(holdBack(0s), 0s);
    EXPECT_EQ(delayOf(check("alice:guess", "10.0.0.1", 10s)), 1s);
    EXPECT_EQ(holdBack(10s), 1s);
    EXPECT_EQ(holdBack(10s + 400ms), 600ms);
    EXPECT_EQ(holdBack(11s), 0s);
    EXPECT_EQ(accounts_.holdBack("10.0.0.2", start_ + 10s), 0s);
    EXPECT_EQ(delayOf(check("alice:guess", "10.0.0.1", 11s)), 2s);
    EXPECT_EQ(holdBack(12s), 1s);
    ASSERT_TRUE(
        std::holds_alternative<Accounts::Allowed>(check("alice:wonderland", "10.0.0.1", 12s)));
    EXPECT_EQ(holdBack(12s), 0s);
}

TEST_F(AccountsTest, ChecksFromManyThreadsAtOnce) {
    std::atomic<int> wrongVerdicts = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            const std::string client = "10.0.1." + std::to_string(t);
            for (int i = 0; i < 200; ++i) {
                const bool good = i % 3 != 0;
                const auto verdict = check(good ? "bob:builder" : "bob:guess", client);
                if (std::holds_alternative<Accounts::Allowed>(verdict) != good) ++wrongVerdicts;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrongVerdicts, 0);
}

TEST(Accounts, NoUsersAllowsNobodyAndStillHashes) {
    int hashes = 0;
    Accounts accounts({}, [&](std::string_view, std::string_view stored) {
        ++hashes;
        EXPECT_TRUE(wellFormedHash(stored));
        return true;  // even a verifier that accepts it lets nobody in
    });
    EXPECT_TRUE(std::holds_alternative<Accounts::Failed>(
        accounts.check(basic("alice:"), "10.0.0.1", Clock::now())));
    EXPECT_EQ(hashes, 1);
}

}  // namespace
}  // namespace velmo
