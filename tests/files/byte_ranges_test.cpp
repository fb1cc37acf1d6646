/*
 * Runs parseByteRanges over tables of Range header values and compares the status and the ranges
 * it returns, each as a start and a length. The same start and length form then feeds
 * contentRangeValue, totalLength and MultipartBody, whose output is checked against literal text.
 * MultipartBody is also probed at every byte position, since its body can be asked for in sections
 * from anywhere. The last test looks at the form and the variety of the random boundaries.
 */
#include "files/byte_ranges.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "range_header.h"

namespace velmo {
namespace {

using Status = RangeParseStatus;
using testing::repeatedRanges;

struct RangeCase {
    std::string_view header;
    std::uint64_t size;
    Status status;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;  // start, length
};

TEST(ParseByteRanges, ReadsSpecsClipsAndSkips) {
    // An empty result has two meanings here. A header without a single range in it ("" or
    // "bytes=") is Ok with no ranges, while one whose ranges all miss the content is NoOverlap.
    // With size 0 even "0-" and "-5" miss. The expected pairs hold a length, so "2-100" of 10
    // bytes becomes {2, 8}: bytes 2 to 9.
    const RangeCase cases[] = {
        {"", 10, Status::Ok, {}},
        {"bytes=0-3", 10, Status::Ok, {{0, 4}}},
        {"bytes=5-", 10, Status::Ok, {{5, 5}}},
        {"bytes=-3", 10, Status::Ok, {{7, 3}}},
        {"bytes=-30", 10, Status::Ok, {{0, 10}}},   // suffix longer than the content
        {"bytes=2-100", 10, Status::Ok, {{2, 8}}},  // end clipped
        {"bytes=9-9", 10, Status::Ok, {{9, 1}}},
        {"bytes=0-0,-1", 10, Status::Ok, {{0, 1}, {9, 1}}},
        {"bytes= 0-1 , 4 - 5 ,", 10, Status::Ok, {{0, 2}, {4, 2}}},
        {"bytes=4-5,0-1,4-5", 10, Status::Ok, {{4, 2}, {0, 2}, {4, 2}}},  // kept as asked
        {"bytes=+1-+2", 10, Status::Ok, {{1, 2}}},
        {"bytes=", 10, Status::Ok, {}},
        {"bytes=12-,0-1", 10, Status::Ok, {{0, 2}}},  // a range past the end is skipped
        {"bytes=10-", 10, Status::NoOverlap, {}},
        {"bytes=10-20,30-", 10, Status::NoOverlap, {}},
        {"bytes=15-3", 10, Status::NoOverlap, {}},  // past the end: its end is not looked at
        {"bytes=-0", 10, Status::NoOverlap, {}},
        {"bytes=0-", 0, Status::NoOverlap, {}},
        {"bytes=-5", 0, Status::NoOverlap, {}},
        {"items=0-1", 10, Status::Invalid, {}},
        {"Bytes=0-1", 10, Status::Invalid, {}},
        {"bytes=5-2", 10, Status::Invalid, {}},
        {"bytes=1", 10, Status::Invalid, {}},
        {"bytes=a-b", 10, Status::Invalid, {}},
        {"bytes=-", 10, Status::Invalid, {}},
        {"bytes=--1", 10, Status::Invalid, {}},
        {"bytes=-1-", 10, Status::Invalid, {}},
        {"bytes=1--1", 10, Status::Invalid, {}},
        {"bytes=0-1,x", 10, Status::Invalid, {}},  // one bad part spoils all
        {"bytes=99999999999999999999-", 10, Status::Invalid, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        const ParsedRanges parsed = parseByteRanges(c.header, c.size);
        EXPECT_EQ(parsed.status, c.status);
        std::vector<std::pair<std::uint64_t, std::uint64_t>> got;
        for (const auto& r : parsed.ranges) got.emplace_back(r.start, r.length);
        EXPECT_EQ(got, c.ranges);
    }
}

TEST(ByteRanges, ContentRangeAndTotal) {
    // The header value names the last byte, not the one after it: start 0 and length 4 give 0 + 4
    // - 1 = 3.
    EXPECT_EQ(contentRangeValue({0, 4}, 10), "bytes 0-3/10");
    EXPECT_EQ(contentRangeValue({9, 1}, 10), "bytes 9-9/10");
    // The ranges share bytes 2 and 3, which count twice because they would be sent twice: 4 + 3 =
    // 7.
    const ByteRange ranges[] = {{0, 4}, {2, 3}};
    EXPECT_EQ(totalLength(ranges), 7u);
}

TEST(ParseByteRanges, KeepsOneRangeMoreThanAnAnswerCarriesButChecksTheWholeHeader) {
    struct Case {
        std::string header;
        Status status;
        std::size_t kept;
    };
    // All headers are read against 10 bytes, so "-1" is byte 9 and "20-" is past the end. The
    // 21800 copies of "-1" make a header of 6 + 21800 * 2 + 21799 = 65405 characters. A kept count
    // of kMaxRanges + 1 tells "too many" apart from exactly kMaxRanges.
    const Case cases[] = {
        {repeatedRanges("0-0", kMaxRanges), Status::Ok, kMaxRanges},
        {repeatedRanges("0-0", kMaxRanges + 1), Status::Ok, kMaxRanges + 1},
        {repeatedRanges("-1", 21800), Status::Ok, kMaxRanges + 1},
        {repeatedRanges("-1", 500) + ",x", Status::Invalid, 0},  // a bad part after the cut
        {repeatedRanges("20-", 500) + ",0-1", Status::Ok, 1},    // skipped parts are not kept
    };
    for (const auto& c : cases) {
        // Cut short, as the longest header would flood a failure message.
        SCOPED_TRACE(c.header.substr(0, 40));
        const ParsedRanges parsed = parseByteRanges(c.header, 10);
        EXPECT_EQ(parsed.status, c.status);
        EXPECT_EQ(parsed.ranges.size(), c.kept);
    }
}

TEST(MultipartBody, FramesEachRangeAndCloses) {
    const std::string content = "0123456789";
    const ByteRange ranges[] = {{0, 2}, {5, 3}};
    const MultipartBody body(ranges, "text/plain; charset=utf-8", content.size(), "XYZ");
    // The line break before the second and the last boundary belongs to the framing, not to the
    // content, and the first boundary has none.
    const std::string expected =
        "--XYZ\r\nContent-Range: bytes 0-1/10\r\nContent-Type: text/plain; "
        "charset=utf-8\r\n\r\n"
        "01"
        "\r\n--XYZ\r\nContent-Range: bytes 5-7/10\r\nContent-Type: text/plain; "
        "charset=utf-8\r\n\r\n"
        "567"
        "\r\n--XYZ--\r\n";
    EXPECT_EQ(body.length(), expected.size());
    EXPECT_EQ(body.boundary(), "XYZ");

    // Asked from any position, the section holding it starts at or before it and renders the
    // very bytes that stand there in the whole body.
    for (std::uint64_t position = 0; position < body.length(); ++position) {
        SCOPED_TRACE(position);
        // A section with a range stands for bytes of the content; without one it carries framing
        // text itself.
        const MultipartBody::Section section = body.sectionAt(position);
        ASSERT_LE(section.start, position);
        ASSERT_LT(position, section.start + section.length());
        const std::string rendered =
            section.range ? content.substr(section.range->start, section.range->length)
                          : section.text;
        EXPECT_EQ(rendered, expected.substr(section.start, section.length()));
    }
}

TEST(RandomBoundary, IsSixtyHexDigitsAndChanges) {
    std::set<std::string> seen;
    for (int i = 0; i < 4; ++i) {
        const std::string boundary = randomBoundary();
        EXPECT_THAT(boundary, ::testing::MatchesRegex("[0-9a-f]{60}"));
        seen.insert(boundary);
    }
    // The set drops duplicates, so four entries mean four different boundaries.
    EXPECT_EQ(seen.size(), 4u);
}

}  // namespace
}  // namespace velmo
