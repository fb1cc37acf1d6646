/*
 * Checks the two ways MAC text is handled. normalizeMac brings text to lower case with colons,
 * while entryLineMac and macTableEntries take MACs out of a port-5 table exactly as printed, the
 * second applying the line rule to each line of a reply.
 */
#include "discovery/mac_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace velmo {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(NormalizeMac, SeparatorsAndCase) {
    struct Case {
        std::string text;
        std::optional<std::string> expected;
    };
    // Length decides whether there is a result: the form without separators has 12 bytes, fewer
    // than the 17 needed.
    const Case cases[] = {
        {"00-1A-2B-3C-4D-5E", "00:1a:2b:3c:4d:5e"},
        {"00.1A.2B.3C.4D.5E", "00:1a:2b:3c:4d:5e"},
        {"00:1a:2b:3c:4d:5e", "00:1a:2b:3c:4d:5e"},
        {"00:1a:2b:3c:4d:5e:ff", "00:1a:2b:3c:4d:5e"},  // only the first 17 bytes count
        {"AB CD EF GH IJ KL", "ab:cd:ef:gh:ij:kl"},     // the groups are not checked
        {"001A2B3C4D5E", std::nullopt},
        {"00:1a:2b:3c:4d:5", std::nullopt},  // 16 bytes
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(normalizeMac(c.text), c.expected);
    }
}

// The bytes just outside the letter range (@ [ ` {) and those above ASCII pass unchanged; only Z
// and A are lowered, and the dashes become colons.
TEST(NormalizeMac, LowersOnlyAsciiUpperCase) {
    EXPECT_EQ(normalizeMac("\xC3\x84-\xC3Z-@[-`{-~A-00"), "\xC3\x84:\xC3z:@[:`{:~a:00");
}

// A port-5 table line: MAC, padding, the port name at byte 27.
const std::string kEntry = "00:1a:2b:3c:4d:5e  DYNAMIC Gi1/0/5";

TEST(EntryLineMac, PortNamePosition) {
    struct Case {
        std::string line;
        std::optional<std::string> mac;
    };
    // The port name must start at byte 27: 17 bytes of MAC, 2 spaces, 7 for DYNAMIC and 1 space.
    // Only its beginning is compared, so Gi1/0/50 passes too. The MAC is then the text before the
    // first space: the whole line if it has none, and an empty text, not nullopt, if the line
    // starts with one.
    const Case cases[] = {
        {kEntry, "00:1a:2b:3c:4d:5e"},
        {"00:1a:2b:3c:4d:5e DYNAMIC Gi1/0/5", std::nullopt},    // port name at 26
        {"00:1a:2b:3c:4d:5e   DYNAMIC Gi1/0/5", std::nullopt},  // port name at 28
        {"00:1a:2b:3c:4d:5e  DYNAMIC Gi1/0/50", "00:1a:2b:3c:4d:5e"},
        {"00:1a:2b:3c:4d:5e  DYNAMIC Gi1/0/4", std::nullopt},
        {kEntry + "  extra text", "00:1a:2b:3c:4d:5e"},
        {kEntry + "\r", "00:1a:2b:3c:4d:5e"},
        {"00:1A:2B:3C:4D:5E  DYNAMIC Gi1/0/5", "00:1A:2B:3C:4D:5E"},  // kept as shown
        {"00:1a:2b:3c:4d:5e..DYNAMIC.Gi1/0/5", "00:1a:2b:3c:4d:5e..DYNAMIC.Gi1/0/5"},
        {" 0:1a:2b:3c:4d:5e  DYNAMIC Gi1/0/5", ""},
        {kEntry.substr(0, 33), std::nullopt},  // "Gi1/0/" cut short
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(entryLineMac(c.line), c.mac);
    }
}

TEST(MacTableEntries, SplitsAtEveryLineFeed) {
    const std::string reply =
        "          Mac Address Table\n"
        "-------------------------------------------\n"
        "Mac Address          Type    Ports\n" +
        kEntry + "\r\n" +
        "00:aa:bb:cc:dd:ee  DYNAMIC Gi1/0/5\n"
        "\n"
        "00:aa:bb:cc:dd:ef  DYNAMIC Gi1/0/6\n"
        "00:aa:bb:cc:dd:f0  DYNAMIC Gi1/0/5";
    // The entry for Gi1/0/6 is left out, and the last line counts although no line feed ends it.
    EXPECT_THAT(macTableEntries(reply),
                ElementsAre("00:1a:2b:3c:4d:5e", "00:aa:bb:cc:dd:ee", "00:aa:bb:cc:dd:f0"));
}

TEST(MacTableEntries, CarriageReturnStaysInTheLine) {
    // Without a space the MAC is the whole line, so the CR before the LF shows in it.
    const std::string line = "00:1a:2b:3c:4d:5e..........Gi1/0/5\r";
    // Ten dots after the 17 MAC bytes keep the port name at byte 27.
    EXPECT_THAT(macTableEntries(line + "\n"), ElementsAre(line));
}

TEST(MacTableEntries, NoEntries) {
    EXPECT_THAT(macTableEntries(""), IsEmpty());
    EXPECT_THAT(macTableEntries("\n\n"), IsEmpty());
    // A total line has no port name at byte 27, so it is passed over like a heading.
    EXPECT_THAT(macTableEntries("Total Mac Addresses for this criterion: 0\n"), IsEmpty());
}

}  // namespace
}  // namespace velmo
