#include "access/password_hash.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "common/base64.h"

namespace velmo {
namespace {

constexpr std::string_view kScheme = "pbkdf2-sha256";
// Far beyond any sensible setting; keeps a mistyped count from stalling every login for hours.
constexpr unsigned kMaxIterations = 100'000'000;

struct StoredHash {
    unsigned iterations = 0;
    std::vector<unsigned char> salt;
    std::vector<unsigned char> hash;
};

// The next "$"-separated field of `text`, removed from it.
std::string_view takeField(std::string_view& text) {
    const std::size_t end = text.find('$');
    const std::string_view field = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    return field;
}

std::optional<StoredHash> parseStoredHash(std::string_view text) {
    if (std::count(text.begin(), text.end(), '$') != 3 || takeField(text) != kScheme) {
        return std::nullopt;
    }
    StoredHash parsed;
    const std::string_view count = takeField(text);
    const auto [end, error] =
        std::from_chars(count.data(), count.data() + count.size(), parsed.iterations);
    if (count.empty() || count.front() == '0' || error != std::errc{} ||
        end != count.data() + count.size() || parsed.iterations > kMaxIterations) {
        return std::nullopt;
    }
    const std::string_view salt = takeField(text);
    const std::string_view hash = takeField(text);
    // Padding would make a second text for the same hash; the stored form has none.
    if (salt.find('=') != std::string_view::npos || hash.find('=') != std::string_view::npos) {
        return std::nullopt;
    }
    auto saltBytes = base64Decode(salt);
    auto hashBytes = base64Decode(hash);
    if (!saltBytes || saltBytes->size() != kSaltLength || !hashBytes ||
        hashBytes->size() != kHashLength) {
        return std::nullopt;
    }
    parsed.salt = std::move(*saltBytes);
    parsed.hash = std::move(*hashBytes);
    return parsed;
}

}  // namespace

std::string hashPassword(std::string_view password, unsigned iterations) {
    const std::vector<unsigned char> salt = randomBytes(kSaltLength);
    const std::vector<unsigned char> hash = pbkdf2Sha256(password, salt, iterations, kHashLength);
    return std::string(kScheme) + '$' + std::to_string(iterations) + '$' +
           base64Encode(salt, Base64Padding::kUnpadded) + '$' +
           base64Encode(hash, Base64Padding::kUnpadded);
}

bool wellFormedHash(std::string_view storedHash) {
    return parseStoredHash(storedHash).has_value();
}

bool verifyPassword(std::string_view password, std::string_view storedHash) {
    const std::optional<StoredHash> stored = parseStoredHash(storedHash);
    if (!stored) return false;
    return equalInConstantTime(
        pbkdf2Sha256(password, stored->salt, stored->iterations, kHashLength), stored->hash);
}

bool equalInConstantTime(std::span<const unsigned char> a, std::span<const unsigned char> b) {
    if (a.size() != b.size()) return false;
    // Every byte is looked at, whatever came before; volatile keeps the compiler from turning the
    // loop into one that stops at the first difference.
    volatile unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i) difference = difference | (a[i] ^ b[i]);
    return difference == 0;
}

}  // namespace velmo
