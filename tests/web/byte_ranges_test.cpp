/*
 * Checks how a Range header is read against a content size, and how the resulting ranges are
 * written into a response. The parser is driven by a table of headers; the other tests build
 * ByteRange values by hand, so a parser fault does not show up in them. Throughout, a range is a
 * start and a length, while the header text and Content-Range name an inclusive last byte.
 */
#include "web/byte_ranges.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

namespace velmo {
namespace {

using Status = RangeParseStatus;

// For "bytes=2-100" on 10 bytes the last byte is clipped to 9, so the pair is {2, 8}: 9 - 2 + 1 =
// 8.
struct RangeCase {
    std::string_view header;
    std::uint64_t size;
    Status status;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;  // start, length
};

// Ok with no ranges stands for an absent or empty list, while NoOverlap means that ranges were
// asked for and none touches the content. A reversed range is Invalid only if its start lies
// inside: of 10 bytes, "5-2" is Invalid and "15-3" is NoOverlap.
TEST(ParseByteRanges, ReadsSpecsClipsAndSkips) {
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
        // Pairs compare with == and print on failure. The vector comparison also holds the parser
        // to the order and the duplicates of the request.
        std::vector<std::pair<std::uint64_t, std::uint64_t>> got;
        for (const auto& r : parsed.ranges) got.emplace_back(r.start, r.length);
        EXPECT_EQ(got, c.ranges);
    }
}

// Start 0 and length 4 end at byte 3. The total adds lengths only, here 4 + 3, whatever gap lies
// between the ranges.
TEST(ByteRanges, ContentRangeAndTotal) {
    EXPECT_EQ(contentRangeValue({0, 4}, 10), "bytes 0-3/10");
    EXPECT_EQ(contentRangeValue({9, 1}, 10), "bytes 9-9/10");
    const ByteRange ranges[] = {{0, 4}, {2, 3}};
    EXPECT_EQ(totalLength(ranges), 7u);
}

// The CRLF before a delimiter ends the preceding range's bytes, so the first head has none, while
// later heads and the closing line begin with it. The frame holds only this text; the content
// bytes go in between.
TEST(MultipartFrame, FramesEachRangeAndCloses) {
    const ByteRange ranges[] = {{0, 2}, {5, 3}};
    const MultipartFrame frame = multipartFrame(ranges, "text/plain; charset=utf-8", 10, "XYZ");
    ASSERT_EQ(frame.heads.size(), 2u);
    EXPECT_EQ(frame.heads[0],
              "--XYZ\r\nContent-Range: bytes 0-1/10\r\nContent-Type: text/plain; "
              "charset=utf-8\r\n\r\n");
    EXPECT_EQ(frame.heads[1],
              "\r\n--XYZ\r\nContent-Range: bytes 5-7/10\r\nContent-Type: text/plain; "
              "charset=utf-8\r\n\r\n");
    EXPECT_EQ(frame.closing, "\r\n--XYZ--\r\n");
}

// MatchesRegex must match the whole string, so the length is checked too. Equal boundaries would
// collapse in the set and leave fewer than four.
TEST(RandomBoundary, IsSixtyHexDigitsAndChanges) {
    std::set<std::string> seen;
    for (int i = 0; i < 4; ++i) {
        const std::string boundary = randomBoundary();
        EXPECT_THAT(boundary, ::testing::MatchesRegex("[0-9a-f]{60}"));
        seen.insert(boundary);
    }
    EXPECT_EQ(seen.size(), 4u);
}

}  // namespace
}  // namespace velmo
