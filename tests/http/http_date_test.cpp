/*
 * Checks the HTTP date writer and reader against fixed texts and against each other. Expected
 * instants come from at(), which builds them from calendar fields in UTC, so no result depends on
 * the clock or the local time zone. The last test sends instants through the writer and then the
 * reader, and relies on both working in whole seconds.
 */
#include "http/http_date.h"

#include <gtest/gtest.h>

namespace velmo {
namespace {

using namespace std::chrono;

// The fields are not validated: 31 November would quietly become 1 December, so callers must pass
// real dates.
constexpr sys_seconds at(int y, unsigned mo, unsigned d, int h, int mi, int s) {
    // Starting with a year object makes the slashes compose a calendar date instead of dividing
    // integers.
    return sys_days{year{y} / mo / d} + hours{h} + minutes{mi} + seconds{s};
}

TEST(FormatHttpDate, WritesImfFixdateInGmt) {
    EXPECT_EQ(formatHttpDate(at(1994, 11, 6, 8, 49, 37)), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(formatHttpDate(at(2024, 2, 29, 23, 0, 5)), "Thu, 29 Feb 2024 23:00:05 GMT");
    EXPECT_EQ(formatHttpDate(sys_seconds{}), "Thu, 01 Jan 1970 00:00:00 GMT");
}

TEST(ParseHttpDate, ReadsTheThreeFormsAndRefusesTheRest) {
    const auto sample = at(1994, 11, 6, 8, 49, 37);
    // Two-digit years must land on the right side of the century: 70 and 94 in the 1900s, 22 in
    // the 2000s.
    const std::pair<std::string_view, std::optional<sys_seconds>> cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", sample},
        {"sun, 06 NOV 1994 08:49:37 GMT", sample},  // names without regard to case
        {"Mon, 06 Nov 1994 08:49:37 GMT", sample},  // the weekday is not checked against the date
        {"  Sun, 06 Nov 1994 08:49:37 GMT ", sample},  // surrounding blanks
        {"Sun, 06 Nov 1994 8:49:37 GMT", sample},      // one-digit hour
        {"Sunday, 06-Nov-94 08:49:37 GMT", sample},
        {"Thursday, 01-Jan-70 00:00:00 GMT", sys_seconds{}},
        {"Saturday, 01-Jan-22 00:00:00 GMT", at(2022, 1, 1, 0, 0, 0)},  // 22 is 2022
        {"Sun Nov  6 08:49:37 1994", sample},
        {"Sun Nov 16 08:49:37 1994", at(1994, 11, 16, 8, 49, 37)},
        {"Thu, 29 Feb 2024 23:00:05 GMT", at(2024, 2, 29, 23, 0, 5)},
        {"", std::nullopt},
        {"yesterday", std::nullopt},
        {"Sun, 06 Nov 1994 08:49:37", std::nullopt},        // no zone
        {"Sun, 06 Nov 1994 08:49:37 CET", std::nullopt},    // not GMT
        {"Sun, 06 Nov 1994 08:49:37 GMT x", std::nullopt},  // trailing text
        {"Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},     // day needs two digits
        {"Sun, 31 Nov 1994 08:49:37 GMT", std::nullopt},    // no such day
        {"Thu, 29 Feb 2023 08:49:37 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 08:60:00 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 08:49:60 GMT", std::nullopt},
        {"Sun, 06 Xyz 1994 08:49:37 GMT", std::nullopt},
        {"Sonntag, 06 Nov 1994 08:49:37 GMT", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(parseHttpDate(text), expected) << "text '" << text << "'";
    }
}

TEST(ParseHttpDate, ReadsBackWhatFormatWrites) {
    // The 2038 instant is 2^31 seconds after the epoch, one more than a signed 32-bit count can
    // hold.
    for (const auto time : {sys_seconds{}, at(2000, 1, 1, 0, 0, 0), at(2038, 1, 19, 3, 14, 8),
                            at(2099, 12, 31, 23, 59, 59)}) {
        EXPECT_EQ(parseHttpDate(formatHttpDate(time)), time);
    }
}

}  // namespace
}  // namespace velmo
