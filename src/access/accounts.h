// The users allowed in, and the decision on each request's credentials. Built once from the users
// file; check() may be called from any number of threads at once.
//
// Verified credentials are remembered for 5 minutes (at most kMaxRemembered), keyed by an HMAC
// under a key made for this process, never by the password, so a page of many files costs one
// password hash; they are never held back by what follows. Credentials that need a hash are
// admitted first (admit): one attempt at a time per client group (an IPv6 client by its /64,
// client_group.h), refused at once while one is under way or its last failure's delay runs; the
// admitted ones are hashed one at a time, clients without failures first, and one every 2 s at
// most while failed logins come in faster than 30 a minute. Failures are counted
// per client group and per user name; each failure in a row doubles the delay, from 1 s up to
// 60 s; a success forgets the user's failures and its group's failures for that user only, 10
// minutes without a failure forget them all (login_throttle.h has the rules; its tables hold at
// most LoginThrottle::kMaxRemembered entries each, the oldest forgotten first).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "access/basic_credentials.h"
#include "access/login_throttle.h"
#include "access/password_hash.h"
#include "access/recent_table.h"
#include "access/users_file.h"
#include "common/authenticator.h"

namespace velmo {

class Accounts : public Authenticator {
  public:
    // Whether `password` is the one `storedHash` was made from (password_hash.h).
    using Verifier = std::function<bool(std::string_view password, std::string_view storedHash)>;

    static constexpr std::size_t kMaxRemembered = 1000;

    // `verify` checks a password against a stored hash; it is called without any lock held, from
    // the threads that call check().
    explicit Accounts(Users users, Verifier verify = verifyPassword);

    // Begins the attempt of `client` (its address as the log names it) with credentials that
    // checkRemembered could not judge. HashNow and WaitForTurn begin an attempt, which check()
    // or withdraw() for the same client ends; no other attempt of its group is admitted until
    // then. Cheap enough for an event loop.
    Admission admit(std::string_view authorization, std::string_view client,
                    Clock::time_point now) override;

    // Whether `client`'s attempt that waits for its turn (WaitForTurn) may be checked now. kWait:
    // ask again a little later; kDropped: withdraw it and answer as for Busy.
    Turn turn(std::string_view client, Clock::time_point now) override;

    // Ends `client`'s admitted attempt without a check (the request went away or was refused).
    void withdraw(std::string_view client) override;

    // The verdict on one request: `authorization` is its Authorization header value (nullopt
    // when there is none), `client` the client's address as the log names it, `now` the time.
    // Costs one password hash unless the credentials were verified lately; an unknown user costs
    // one too, so that names cannot be told from the time an answer takes. A hash takes a good
    // part of a second at the default iteration count: call this where such a wait stalls no one.
    // Ends the attempt admit() began for the client, if any; it does not ask admit() itself.
    Verdict check(std::optional<std::string_view> authorization, std::string_view client,
                  Clock::time_point now) override;

    // The verdict when it needs no password hash, cheap enough for an event loop: Missing, or
    // Allowed for credentials verified lately (which forgets failures, as a success of check()
    // does). nullopt when only check() can tell.
    std::optional<Verdict> checkRemembered(std::optional<std::string_view> authorization,
                                           std::string_view client, Clock::time_point now) override;

    // Whether any client's failures are remembered now: while none are, checkRemembered needs no
    // client (callers may then skip finding out who it is).
    bool remembersFailures() const override {
        return remembersFailures_.load(std::memory_order_relaxed);
    }

    // How much longer `client` is to wait before its next login is admitted: what is left at
    // `now` of the delay its group's last failure earned; zero when it has none.
    Clock::duration holdBack(std::string_view client, Clock::time_point now);

  private:
    // The verdict for listed user `user`, with the roles the users file gives them.
    Allowed allowedAs(std::string user) const;

    // The HMAC of "user:password" under cacheKey_: the key of the remembered table.
    std::string digestOf(const BasicCredentials& credentials) const;

    // Allowed when the credentials of `digest` were verified less than kRememberVerified ago.
    std::optional<Allowed> remembered(const std::string& digest, std::string_view client,
                                      Clock::time_point now);

    // Constant after construction.
    const Users users_;
    const Verifier verify_;
    const std::string dummyHash_;  // what an unknown user's password is hashed against
    const std::vector<unsigned char> cacheKey_;

    std::mutex mutex_;
    RecentTable<std::string, std::string> verified_;  // guarded by mutex_: digest -> user
    LoginThrottle throttle_;                          // guarded by mutex_
    std::atomic<bool> remembersFailures_{false};      // throttle_'s; set under mutex_
};

}  // namespace velmo
