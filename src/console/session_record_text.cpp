/*
 * Builds a record's file name and its lines as plain strings, keeping no state and touching no
 * file. The name comes from the UTC start and the two addresses; the lines pass their free text
 * through jsonString, so quotes and line breaks in it cannot break the one-line form.
 */
#include "console/session_record_text.h"

#include <algorithm>
#include <cstdio>

#include "common/json_text.h"
#include "common/record_name_part.h"

namespace velmo {
namespace {

constexpr std::size_t kNamePartLimit = 64;

// The address is cut before it is cleaned, so the limit counts its bytes as given.
std::string namePart(std::string_view address) {
    return recordNamePart(address.substr(0, kNamePartLimit));
}

// The field types match the snprintf formats in recordFileName; change both together.
struct UtcTime {
    int year;
    unsigned month, day;
    long hours, minutes, seconds, milliseconds;
};

UtcTime utc(RecordClock::time_point when) {
    using namespace std::chrono;
    // floor, unlike a cast, rounds to the earlier day, so the time of day is never negative: one
    // second before 1970 gives 1969-12-31 23:59:59.
    const auto day = floor<days>(when);
    const year_month_day date(day);
    const hh_mm_ss time(floor<milliseconds>(when - day));
    return {static_cast<int>(date.year()),
            static_cast<unsigned>(date.month()),
            static_cast<unsigned>(date.day()),
            static_cast<long>(time.hours().count()),
            static_cast<long>(time.minutes().count()),
            static_cast<long>(time.seconds().count()),
            static_cast<long>(time.subseconds().count())};
}

}  // namespace

std::string recordFileName(RecordClock::time_point start, std::string_view controller,
                           std::string_view client, unsigned attempt) {
    const UtcTime t = utc(start);
    char stamp[24];
    std::snprintf(stamp, sizeof stamp, "%04d%02u%02u-%02ld%02ld%02ld", t.year, t.month, t.day,
                  t.hours, t.minutes, t.seconds);
    std::string name =
        std::string(stamp) + "-" + namePart(controller) + "-from-" + namePart(client);
    // The first attempt has no number; the second ends in "-2.cast".
    if (attempt > 1) name += "-" + std::to_string(attempt);
    return name + ".cast";
}

std::string castHeaderLine(RecordClock::time_point start, CastSize size,
                           std::string_view controller, std::string_view client,
                           const std::optional<std::string>& user) {
    std::string title = std::string(controller) + " from " + std::string(client);
    if (user) title += " by " + *user;
    const long long seconds =
        std::chrono::floor<std::chrono::seconds>(start.time_since_epoch()).count();
    return "{\"version\": 2, \"width\": " + std::to_string(size.width) +
           ", \"height\": " + std::to_string(size.height) +
           ", \"timestamp\": " + std::to_string(seconds) + ", \"title\": " + jsonString(title) +
           "}\n";
}

// Whole microseconds are split by integer division, so no rounding creeps in: 8376500 gives
// "8.376500", and 65 is padded to "0.000065". A negative time counts as 0.
std::string castEventLine(std::chrono::microseconds since, CastEvent kind, std::string_view text) {
    const long long micros = std::max<long long>(0, since.count());
    // Room enough for the largest count: 13 digits of seconds make 28 characters and the
    // terminating null.
    char time[32];
    std::snprintf(time, sizeof time, "[%lld.%06lld, \"%c\", ", micros / 1'000'000,
                  micros % 1'000'000, static_cast<char>(kind));
    return time + jsonString(text) + "]\n";
}

}  // namespace velmo
