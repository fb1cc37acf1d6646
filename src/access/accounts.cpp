#include "access/accounts.h"

#include <algorithm>

#include "access/basic_credentials.h"

namespace velmo {
namespace {

constexpr std::size_t kCacheKeyLength = 32;

// Stored text that no password matches, for when no user is listed: the salt and hash are zero
// bytes, the cost that of a default hash.
constexpr std::string_view kNoUserHash =
    "pbkdf2-sha256$600000$AAAAAAAAAAAAAAAAAAAAAA$AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";

// What an unknown user's password is checked against. A listed user's hash makes the check cost
// exactly what a real one does; its result is never used.
std::string dummyHashFor(const UserHashes& users) {
    return users.empty() ? std::string(kNoUserHash) : users.begin()->second;
}

// Failures in a row past this many earn the longest delay anyway: 1 s doubled six times is over a
// minute.
constexpr unsigned kCountedFailures = 7;

// The delay that the `count`th failure in a row earns: 1 s, doubled for each earlier one, at most
// a minute.
Accounts::Clock::duration delayAfter(unsigned count) {
    return std::min<Accounts::Clock::duration>(Accounts::kFirstDelay * (1u << (count - 1)),
                                               Accounts::kMaxDelay);
}

}  // namespace

Accounts::Accounts(UserHashes users, Verifier verify)
    : users_(std::move(users)),
      verify_(std::move(verify)),
      dummyHash_(dummyHashFor(users_)),
      cacheKey_(randomBytes(kCacheKeyLength)) {}

std::string Accounts::digestOf(const BasicCredentials& credentials) const {
    const Sha256Digest digest =
        hmacSha256(cacheKey_, credentials.user + ':' + credentials.password);
    return std::string(digest.begin(), digest.end());
}

std::optional<Accounts::Allowed> Accounts::remembered(const std::string& digest,
                                                      std::string_view client,
                                                      Clock::time_point now) {
    std::lock_guard lock(mutex_);
    const auto* known = verified_.find(digest);
    if (known == nullptr || now - known->touched >= kRememberVerified) return std::nullopt;
    if (failures_.size() != 0) {
        failures_.prune(now - kFailureMemory, kMaxClients);
        failures_.erase(std::string(client));
        remembersFailures_ = failures_.size() != 0;
    }
    return Allowed{known->value};
}

std::optional<Accounts::Verdict> Accounts::checkRemembered(
    std::optional<std::string_view> authorization, std::string_view client, Clock::time_point now) {
    const auto credentials = authorization ? parseBasicCredentials(*authorization) : std::nullopt;
    if (!credentials) return Missing{};
    if (auto allowed = remembered(digestOf(*credentials), client, now)) return *allowed;
    return std::nullopt;
}

Accounts::Verdict Accounts::check(std::optional<std::string_view> authorization,
                                  std::string_view client, Clock::time_point now) {
    auto credentials = authorization ? parseBasicCredentials(*authorization) : std::nullopt;
    if (!credentials) return Missing{};
    const std::string digest = digestOf(*credentials);
    if (auto allowed = remembered(digest, client, now)) return *allowed;

    // The hash is computed without the lock: it takes long, and other checks need not wait.
    const auto user = users_.find(credentials->user);
    const bool listed = user != users_.end();
    const bool verified =
        verify_(credentials->password, listed ? std::string_view(user->second) : dummyHash_) &&
        listed;

    std::lock_guard lock(mutex_);
    if (!verified) {
        failures_.prune(now - kFailureMemory, kMaxClients - 1);
        unsigned& count = failures_.touch(std::string(client), now).value;
        count = std::min(count + 1, kCountedFailures);
        remembersFailures_ = true;
        return Failed{std::move(credentials->user), delayAfter(count)};
    }
    verified_.prune(now - kRememberVerified, kMaxRemembered - 1);
    verified_.touch(digest, now).value = credentials->user;
    failures_.erase(std::string(client));
    remembersFailures_ = failures_.size() != 0;
    return Allowed{std::move(credentials->user)};
}

Accounts::Clock::duration Accounts::holdBack(std::string_view client, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    const auto* failed = failures_.find(std::string(client));
    if (failed == nullptr) return Clock::duration::zero();
    const Clock::time_point until = failed->touched + delayAfter(failed->value);
    return until > now ? until - now : Clock::duration::zero();
}

}  // namespace velmo
