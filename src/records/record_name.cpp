/*
 * Splits a record's file name into start time, controller and client, or refuses it.
 * parseRecordName checks the suffix and the 15-character stamp first, then divides the rest at
 * "-from-" and checks both sides byte by byte. Last, it drops an attempt number from the client,
 * where one can be told from the address.
 */
#include "records/record_name.h"

#include <algorithm>
#include <chrono>

#include "common/record_name_part.h"

namespace velmo {
namespace {

constexpr std::size_t kMaxAddress = 64;
constexpr std::string_view kFrom = "-from-";
constexpr std::string_view kSuffix = ".cast";

// A byte a record name's address part may hold: a plain one, or the '-' that stands for others.
bool isNameByte(char c) {
    return isPlainNameByte(c) || c == '-';
}

bool isAddressPart(std::string_view s) {
    if (s.empty() || s.size() > kMaxAddress) return false;
    for (const char c : s) {
        if (!isNameByte(c)) return false;
    }
    return true;
}

// Has no overflow check and gives 0 for empty text, so callers pass short, non-empty pieces: at
// most four digits here.
std::optional<int> number(std::string_view digits) {
    int value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// "20261216-134501" as seconds since 1970, when it names a real UTC time.
std::optional<std::int64_t> startOf(std::string_view stamp) {
    if (stamp.size() != 15 || stamp[8] != '-') return std::nullopt;
    const auto y = number(stamp.substr(0, 4)), mo = number(stamp.substr(4, 2)),
               d = number(stamp.substr(6, 2)), h = number(stamp.substr(9, 2)),
               mi = number(stamp.substr(11, 2)), s = number(stamp.substr(13, 2));
    // Only the time of day is checked here, and a leap second (60) is refused. Month 13 or 30
    // February fails at date.ok() below.
    if (!y || !mo || !d || !h || !mi || !s || *h > 23 || *mi > 59 || *s > 59) return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year(*y),
                                           std::chrono::month(static_cast<unsigned>(*mo)),
                                           std::chrono::day(static_cast<unsigned>(*d))};
    if (!date.ok()) return std::nullopt;
    const auto days = std::chrono::sys_days(date).time_since_epoch().count();
    // For example, "19700102-000001" is day 1, so 86400 + 1 = 86401.
    return static_cast<std::int64_t>(days) * 86400 + *h * 3600 + *mi * 60 + *s;
}

// Whether `client` ends in an attempt "-N" (2 to 100) after an IPv4-looking address; its length
// without it.
std::size_t clientLength(std::string_view client) {
    const std::size_t dash = client.rfind('-');
    if (dash == std::string_view::npos || dash == 0) return client.size();
    const std::string_view address = client.substr(0, dash);
    const std::string_view attempt = client.substr(dash + 1);
    if (attempt.empty() || attempt.size() > 3 || attempt[0] == '0') return client.size();
    const auto n = number(attempt);
    if (!n || *n < 2 || *n > 100) return client.size();
    for (const char c : address) {
        if (!(c == '.' || (c >= '0' && c <= '9'))) return client.size();
    }
    return dash;
}

}  // namespace

std::optional<RecordName> parseRecordName(std::string_view file) {
    if (!file.ends_with(kSuffix) || file.size() < 16) return std::nullopt;
    const auto start = startOf(file.substr(0, 15));
    if (!start || file[15] != '-') return std::nullopt;
    // The count cannot wrap: with a digit stamp and '-' filling the first 16 characters, the 5 of
    // the suffix must lie beyond them, so the name has at least 21.
    const std::string_view pair = file.substr(16, file.size() - 16 - kSuffix.size());
    // Splits at the first "-from-", so a second one would stay in the client part.
    const std::size_t from = pair.find(kFrom);
    if (from == std::string_view::npos) return std::nullopt;
    const std::string_view controller = pair.substr(0, from);
    std::string_view client = pair.substr(from + kFrom.size());
    // The client part may carry "-N" after its address (of at most 64 characters).
    if (!isAddressPart(controller) || client.size() > kMaxAddress + 4 ||
        !std::all_of(client.begin(), client.end(), isNameByte)) {
        return std::nullopt;
    }
    client = client.substr(0, clientLength(client));
    // Catches a name that ends in "-from-.cast", as the byte check above passes an empty client.
    if (client.empty()) return std::nullopt;
    return RecordName{std::string(file), *start, std::string(controller), std::string(client)};
}

}  // namespace velmo
