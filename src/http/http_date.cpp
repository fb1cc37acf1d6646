/*
 * Turns a time into an IMF-fixdate and reads three date forms back. Each parser walks the text
 * with a DateReader, whose first mismatch sticks, so the parsers list their steps without checks
 * and finish() decides at the end. Until then the gathered fields may be meaningless. Ranges are
 * checked before a time is built, and every form is tried from the start of the trimmed text.
 */
#include "http/http_date.h"

#include <array>
#include <cstdio>

#include "common/ascii.h"

namespace velmo {
namespace {

using namespace std::chrono;

// Sunday comes first because formatHttpDate() indexes this table by weekday::c_encoding(), where
// Sunday is 0. The entries view string literals, so data() ends in the null that %s needs.
constexpr std::array<std::string_view, 7> kShortDays = {"Sun", "Mon", "Tue", "Wed",
                                                        "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Reads the text left to right; every step fails softly, and ok() tells whether all matched.
class DateReader {
  public:
    explicit DateReader(std::string_view text) : rest_(text) {}

    bool ok() const { return ok_; }
    bool atEnd() const { return rest_.empty(); }

    void literal(std::string_view expected) {
        if (ok_ && rest_.starts_with(expected)) {
            rest_.remove_prefix(expected.size());
        } else {
            ok_ = false;
        }
    }

    // One of `names`, without regard to case; returns its index.
    template <size_t N>
    int name(const std::array<std::string_view, N>& names) {
        if (!ok_) return 0;
        for (size_t i = 0; i < N; ++i) {
            if (rest_.size() >= names[i].size() &&
                equalsIgnoringCase(rest_.substr(0, names[i].size()), names[i])) {
                rest_.remove_prefix(names[i].size());
                return static_cast<int>(i);
            }
        }
        // The 0 returned here is also the index of the first name, so only ok() tells the two
        // apart.
        ok_ = false;
        return 0;
    }

    // A decimal number of minDigits..maxDigits digits.
    int number(size_t minDigits, size_t maxDigits) {
        int value = 0;
        size_t digits = 0;
        // Stops at maxDigits even when more digits follow and leaves them for the next step to
        // reject: "123" read as two digits gives 12 and leaves "3". The callers ask for at most
        // four digits, so the value cannot overflow.
        while (ok_ && digits < maxDigits && digits < rest_.size() && rest_[digits] >= '0' &&
               rest_[digits] <= '9') {
            value = value * 10 + (rest_[digits] - '0');
            ++digits;
        }
        if (digits < minDigits) ok_ = false;
        if (ok_) rest_.remove_prefix(digits);
        return value;
    }

    void skipOptional(char c) {
        if (ok_ && rest_.starts_with(c)) rest_.remove_prefix(1);
    }

  private:
    std::string_view rest_;
    bool ok_ = true;
};

struct Fields {
    int year = 0;
    int month = 0;  // 0..11
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

std::optional<sys_seconds> toTime(const Fields& f) {
    // The reader yields no negative numbers, so upper bounds are enough. Seconds end at 59, so
    // 23:59:60 is refused.
    if (f.hour > 23 || f.minute > 59 || f.second > 59) return std::nullopt;
    const year_month_day date{year{f.year}, month{static_cast<unsigned>(f.month + 1)},
                              day{static_cast<unsigned>(f.day)}};
    // date.ok() knows month lengths and leap years: 29 Feb 1996 passes, 29 Feb 1995 does not.
    if (f.day < 1 || !date.ok()) return std::nullopt;
    return sys_days{date} + hours{f.hour} + minutes{f.minute} + seconds{f.second};
}

void readClock(DateReader& reader, Fields& f) {
    // The hour may have a single digit, so "8:49:37" is accepted in all three forms.
    f.hour = reader.number(1, 2);
    reader.literal(":");
    f.minute = reader.number(2, 2);
    reader.literal(":");
    f.second = reader.number(2, 2);
}

std::optional<sys_seconds> finish(const DateReader& reader, const Fields& fields) {
    // Text left over after a full match fails too, so a date followed by anything but blanks is
    // refused.
    if (!reader.ok() || !reader.atEnd()) return std::nullopt;
    return toTime(fields);
}

// "Sun, 06 Nov 1994 08:49:37 GMT"
std::optional<sys_seconds> parseImfFixdate(std::string_view text) {
    DateReader reader(text);
    Fields f;
    reader.name(kShortDays);
    reader.literal(", ");
    f.day = reader.number(2, 2);
    reader.literal(" ");
    f.month = reader.name(kMonths);
    reader.literal(" ");
    f.year = reader.number(4, 4);
    reader.literal(" ");
    readClock(reader, f);
    reader.literal(" GMT");
    return finish(reader, f);
}

// "Sunday, 06-Nov-94 08:49:37 GMT"; two-digit years from 69 on are 19xx, the others 20xx.
std::optional<sys_seconds> parseRfc850(std::string_view text) {
    DateReader reader(text);
    Fields f;
    reader.name(kLongDays);
    reader.literal(", ");
    f.day = reader.number(2, 2);
    reader.literal("-");
    f.month = reader.name(kMonths);
    reader.literal("-");
    const int shortYear = reader.number(2, 2);
    // 94 gives 1994 and 68 gives 2068. A failed read also yields some year here, which finish()
    // discards.
    f.year = shortYear >= 69 ? 1900 + shortYear : 2000 + shortYear;
    reader.literal(" ");
    readClock(reader, f);
    reader.literal(" ");
    // The ending is looked at first because a literal() that fails cannot be followed by a second
    // try.
    if (text.ends_with("UTC")) {
        reader.literal("UTC");
    } else {
        reader.literal("GMT");
    }
    return finish(reader, f);
}

// "Sun Nov  6 08:49:37 1994"
std::optional<sys_seconds> parseAsctime(std::string_view text) {
    DateReader reader(text);
    Fields f;
    reader.name(kShortDays);
    reader.literal(" ");
    f.month = reader.name(kMonths);
    reader.literal(" ");
    // asctime pads a one-digit day with a space: "Nov  6" has its second space dropped here, while
    // "Nov 16" has none to drop.
    reader.skipOptional(' ');
    f.day = reader.number(1, 2);
    reader.literal(" ");
    readClock(reader, f);
    reader.literal(" ");
    f.year = reader.number(4, 4);
    return finish(reader, f);
}

// A text of blanks alone becomes empty, which then fails all three forms.
std::string_view trimBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

}  // namespace

std::string formatHttpDate(sys_seconds time) {
    // floor rounds towards the earlier day, so times before 1970 keep a non-negative clock: one
    // second before the epoch is 31 Dec 1969, 23:59:59.
    const sys_days dayPoint = floor<days>(time);
    const year_month_day date{dayPoint};
    const hh_mm_ss clock{time - dayPoint};
    const weekday dayOfWeek{dayPoint};
    // A date with a four-digit year takes 29 characters and the terminator.
    char text[40];
    std::snprintf(text, sizeof text, "%s, %02u %s %04d %02d:%02d:%02d GMT",
                  kShortDays[dayOfWeek.c_encoding()].data(), static_cast<unsigned>(date.day()),
                  kMonths[static_cast<unsigned>(date.month()) - 1].data(),
                  static_cast<int>(date.year()), static_cast<int>(clock.hours().count()),
                  static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()));
    return text;
}

std::optional<sys_seconds> parseHttpDate(std::string_view text) {
    text = trimBlanks(text);
    // What follows the day name sets the forms apart, so at most one can match and the order does
    // not change the result.
    if (auto time = parseImfFixdate(text)) return time;
    if (auto time = parseRfc850(text)) return time;
    return parseAsctime(text);
}

}  // namespace velmo
