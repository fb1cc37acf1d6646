// What the account gate in front of the HTTP handlers asks of whoever keeps the users: the
// verdict on a request's credentials, and, for credentials that take a slow password hash, whether
// and when the hash may run. The HTTP layer knows users only through this; the composition root
// hands it the accounts.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/roles.h"

namespace velmo {

class Authenticator {
  public:
    using Clock = std::chrono::steady_clock;

    // A listed user with the right password, and what they may do.
    struct Allowed {
        std::string user;
        Roles roles = Roles::byDefault();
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

    // What may happen to credentials that need a hash (admit): check them now (check), wait for
    // their turn first (turn), refuse them at once - TooSoon with "429 Too Many Requests" and
    // a Retry-After of the seconds left, Busy with "503 Service Unavailable" - or, for the same
    // credentials as the client's attempt under way (SameAsUnderWay), ask checkRemembered and
    // then admit again a little later, holding no place in any line meanwhile.
    struct HashNow {};
    struct WaitForTurn {};
    struct TooSoon {
        Clock::duration retryAfter;  // what is left of the client's delay
    };
    struct Busy {};
    struct SameAsUnderWay {};
    using Admission = std::variant<HashNow, WaitForTurn, TooSoon, Busy, SameAsUnderWay>;

    // Whether an attempt that waits for its turn may be checked now.
    enum class Turn {
        kWait,     // ask again later
        kGo,       // check it now
        kDropped,  // pushed out by a better ranked attempt: withdraw it, answer as for Busy
    };

    // How long credentials once verified are taken without a new hash.
    static constexpr Clock::duration kRememberVerified = std::chrono::minutes(5);

    virtual ~Authenticator() = default;

    // Begins the attempt of `client` (its address as the log names it) with credentials that
    // checkRemembered could not judge. HashNow and WaitForTurn begin an attempt, which check()
    // or withdraw() for the same client ends. Cheap enough for an event loop.
    virtual Admission admit(std::string_view authorization, std::string_view client,
                            Clock::time_point now) = 0;
    // Whether `client`'s attempt that waits for its turn (WaitForTurn) may be checked now.
    virtual Turn turn(std::string_view client, Clock::time_point now) = 0;
    // Ends `client`'s admitted attempt without a check (the request went away or was refused).
    virtual void withdraw(std::string_view client) = 0;
    // The verdict on credentials after a password hash: slow, never on an event loop. Ends the
    // attempt admit() began for the client, if any.
    virtual Verdict check(std::optional<std::string_view> authorization, std::string_view client,
                          Clock::time_point now) = 0;
    // The verdict when it needs no password hash, cheap enough for an event loop; nullopt when
    // only check() can tell.
    virtual std::optional<Verdict> checkRemembered(std::optional<std::string_view> authorization,
                                                   std::string_view client,
                                                   Clock::time_point now) = 0;
    // Whether any client's failures are remembered now: while none are, checkRemembered needs no
    // client (callers may then skip finding out who it is).
    virtual bool remembersFailures() const = 0;
};

}  // namespace velmo
