// The users allowed in, and the decision on each request's credentials. Built once from the users
// file; check() may be called from any number of threads at once.
//
// Two tables bound what remembering costs. Verified credentials are remembered for 5 minutes
// (at most kMaxRemembered), keyed by an HMAC under a key made for this process, never by the
// password, so a page of many files costs one password hash. Failed logins are counted per client
// address: each failure in a row doubles the delay the caller waits before it answers, from 1 s
// up to 60 s; a success from that address, or 10 minutes without a failure, forgets them (at
// most kMaxClients addresses, the oldest forgotten first).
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
#include "access/password_hash.h"
#include "access/recent_table.h"
#include "access/users_file.h"

namespace velmo {

class Accounts {
  public:
    using Clock = std::chrono::steady_clock;
    // Whether `password` is the one `storedHash` was made from (password_hash.h).
    using Verifier = std::function<bool(std::string_view password, std::string_view storedHash)>;

    // A listed user with the right password.
    struct Allowed {
        std::string user;
    };
    // No credentials, or none that parse as Basic: answer 401 at once, log nothing.
    struct Missing {};
    // An unknown user or a wrong password: log "login failed for user U from A", wait `delay`,
    // then answer 401. `user` is as the client sent it.
    struct Failed {
        std::string user;
        Clock::duration delay;
    };
    using Verdict = std::variant<Allowed, Missing, Failed>;

    static constexpr Clock::duration kFirstDelay = std::chrono::seconds(1);
    static constexpr Clock::duration kMaxDelay = std::chrono::seconds(60);
    static constexpr Clock::duration kFailureMemory = std::chrono::minutes(10);
    static constexpr std::size_t kMaxClients = 10000;
    static constexpr Clock::duration kRememberVerified = std::chrono::minutes(5);
    static constexpr std::size_t kMaxRemembered = 1000;

    // `verify` checks a password against a stored hash; it is called without any lock held, from
    // the threads that call check().
    explicit Accounts(UserHashes users, Verifier verify = verifyPassword);

    // The verdict on one request: `authorization` is its Authorization header value (nullopt
    // when there is none), `client` the client's address as the log names it, `now` the time.
    // Costs one password hash unless the credentials were verified lately; an unknown user costs
    // one too, so that names cannot be told from the time an answer takes. A hash takes a good
    // part of a second at the default iteration count: call this where such a wait stalls no one.
    Verdict check(std::optional<std::string_view> authorization, std::string_view client,
                  Clock::time_point now);

    // The verdict when it needs no password hash, cheap enough for an event loop: Missing, or
    // Allowed for credentials verified lately (which forgets the client's failures, as check()
    // does). nullopt when only check() can tell.
    std::optional<Verdict> checkRemembered(std::optional<std::string_view> authorization,
                                           std::string_view client, Clock::time_point now);

    // Whether any client's failures are remembered now: while none are, checkRemembered needs no
    // client (callers may then skip finding out who it is).
    bool remembersFailures() const { return remembersFailures_.load(std::memory_order_relaxed); }

    // How much longer `client` is to wait before its next login is checked: what is left at
    // `now` of the delay its last failure earned; zero when it has none.
    Clock::duration holdBack(std::string_view client, Clock::time_point now);

  private:
    // The HMAC of "user:password" under cacheKey_: the key of the remembered table.
    std::string digestOf(const BasicCredentials& credentials) const;

    // Allowed when the credentials of `digest` were verified less than kRememberVerified ago.
    std::optional<Allowed> remembered(const std::string& digest, std::string_view client,
                                      Clock::time_point now);

    // Constant after construction.
    const UserHashes users_;
    const Verifier verify_;
    const std::string dummyHash_;  // what an unknown user's password is hashed against
    const std::vector<unsigned char> cacheKey_;

    std::mutex mutex_;
    RecentTable<std::string, std::string> verified_;  // guarded by mutex_: digest -> user
    RecentTable<std::string, unsigned> failures_;     // guarded by mutex_: client -> failures
    std::atomic<bool> remembersFailures_{false};      // failures_ is not empty; set under mutex_
};

}  // namespace velmo
