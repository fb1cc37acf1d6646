/*
 * Judges Basic credentials against the user list, hashing a password only when a recent success
 * cannot answer. A caller tries checkRemembered first; if that gives nullopt, admit begins an
 * attempt, turn is asked until it may run, and check or withdraw ends it. The user list, the
 * verifier and the keys never change and are read without the lock, while the remembered
 * credentials and the throttle share one mutex. remembersFailures_ copies the throttle's state so
 * that it can be read without that mutex.
 */
#include "access/accounts.h"

#include <algorithm>

#include "access/basic_credentials.h"
#include "access/client_group.h"

namespace velmo {
namespace {

constexpr std::size_t kCacheKeyLength = 32;

// Stored text that no password matches, for when no user is listed: the salt and hash are zero
// bytes, the cost that of a default hash.
constexpr std::string_view kNoUserHash =
    "pbkdf2-sha256$600000$AAAAAAAAAAAAAAAAAAAAAA$AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";

// What an unknown user's password is checked against. A listed user's hash makes the check cost
// exactly what a real one does; its result is never used.
std::string dummyHashFor(const Users& users) {
    return users.empty() ? std::string(kNoUserHash) : users.begin()->second.hash;
}

}  // namespace

// dummyHash_ is made from the member users_, as the parameter has been moved from by then. Members
// are initialised in the order of their declaration, so users_ must stay declared ahead of it.
Accounts::Accounts(Users users, Verifier verify)
    : users_(std::move(users)),
      verify_(std::move(verify)),
      dummyHash_(dummyHashFor(users_)),
      cacheKey_(randomBytes(kCacheKeyLength)) {}

std::string Accounts::digestOf(const BasicCredentials& credentials) const {
    // The join is unambiguous because a parsed user name holds no ':': `a:b:c` can only be user
    // `a` with password `b:c`.
    const Sha256Digest digest =
        hmacSha256(cacheKey_, credentials.user + ':' + credentials.password);
    return std::string(digest.begin(), digest.end());
}

std::optional<Accounts::Allowed> Accounts::remembered(const std::string& digest,
                                                      std::string_view client,
                                                      Clock::time_point now) {
    // Takes the mutex itself, so callers must not hold it.
    std::lock_guard lock(mutex_);
    const auto* known = verified_.find(digest);
    // A hit does not touch the entry, so the time runs from the last password hash, not from the
    // last use.
    if (known == nullptr || now - known->touched >= kRememberVerified) return std::nullopt;
    if (throttle_.remembersFailures()) {
        throttle_.succeeded(clientGroup(client), known->value, now);
        remembersFailures_ = throttle_.remembersFailures();
    }
    return allowedAs(known->value);
}

Accounts::Allowed Accounts::allowedAs(std::string user) const {
    // Looked up before `user` is moved into the result. A name that is not listed gets empty
    // roles.
    const auto listed = users_.find(user);
    const Roles roles = listed == users_.end() ? Roles() : listed->second.roles;
    return Allowed{std::move(user), roles};
}

std::optional<Accounts::Verdict> Accounts::checkRemembered(
    std::optional<std::string_view> authorization, std::string_view client, Clock::time_point now) {
    const auto credentials = authorization ? parseBasicCredentials(*authorization) : std::nullopt;
    if (!credentials) return Missing{};
    if (auto allowed = remembered(digestOf(*credentials), client, now)) return *allowed;
    return std::nullopt;
}

Accounts::Admission Accounts::admit(std::string_view authorization, std::string_view client,
                                    Clock::time_point now) {
    const auto credentials = parseBasicCredentials(authorization);
    // A header that does not parse is admitted under an empty name and digest; check then answers
    // Missing without a hash and ends the attempt.
    const std::string user = credentials ? credentials->user : std::string();
    const std::string digest = credentials ? digestOf(*credentials) : std::string();
    std::lock_guard lock(mutex_);
    return throttle_.admit(clientGroup(client), user, digest, now);
}

Accounts::Turn Accounts::turn(std::string_view client, Clock::time_point now) {
    const std::string group = clientGroup(client);
    std::lock_guard lock(mutex_);
    return throttle_.turn(group, now);
}

void Accounts::withdraw(std::string_view client) {
    const std::string group = clientGroup(client);
    std::lock_guard lock(mutex_);
    throttle_.done(group);
}

Accounts::Verdict Accounts::check(std::optional<std::string_view> authorization,
                                  std::string_view client, Clock::time_point now) {
    const std::string group = clientGroup(client);
    auto credentials = authorization ? parseBasicCredentials(*authorization) : std::nullopt;
    if (!credentials) {
        // Each return of this method must end the attempt, or admit would go on turning the group
        // away. withdraw locks the mutex, so it is called while the lock is not held.
        withdraw(client);
        return Missing{};
    }
    const std::string digest = digestOf(*credentials);
    if (auto allowed = remembered(digest, client, now)) {
        withdraw(client);
        return *allowed;
    }

    // The hash is computed without the lock: it takes long, and other checks need not wait.
    const auto user = users_.find(credentials->user);
    const bool listed = user != users_.end();
    // verify_ stands left of `&&` so that it runs for unknown users too; with `listed` first,
    // their hash would be skipped and the answer come sooner.
    const bool verified =
        verify_(credentials->password, listed ? std::string_view(user->second.hash) : dummyHash_) &&
        listed;

    std::lock_guard lock(mutex_);
    throttle_.done(group);
    if (!verified) {
        const Clock::duration delay = throttle_.failed(group, credentials->user, now);
        remembersFailures_ = true;
        return Failed{std::move(credentials->user), delay};
    }
    // Pruning to one below the limit leaves room for the entry that touch may add.
    verified_.prune(now - kRememberVerified, kMaxRemembered - 1);
    verified_.touch(digest, now).value = credentials->user;
    throttle_.succeeded(group, credentials->user, now);
    remembersFailures_ = throttle_.remembersFailures();
    // The name is moved only here, since the lines above still read it.
    return allowedAs(std::move(credentials->user));
}

Accounts::Clock::duration Accounts::holdBack(std::string_view client, Clock::time_point now) {
    const std::string group = clientGroup(client);
    std::lock_guard lock(mutex_);
    return throttle_.holdBack(group, now);
}

}  // namespace velmo
