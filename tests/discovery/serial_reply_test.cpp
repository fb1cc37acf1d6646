/*
 * Checks that a serial reply is read as every byte of the datagram but the last, whatever that
 * byte is, both when the serial is extracted and when it is compared with an expected one.
 */
#include "discovery/serial_reply.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

namespace velmo {
namespace {

// A receive buffer as the scan reuses it: bytes after the datagram are left over from before.
struct ReceiveBuffer {
    explicit ReceiveBuffer(std::string_view datagram) {
        // The filler makes a read past count show up as '#' in the result. The datagram must fit
        // in the 1024 bytes, as the copy does not check.
        buffer.fill('#');
        std::memcpy(buffer.data(), datagram.data(), datagram.size());
        count = datagram.size();
    }
    std::array<char, 1024> buffer{};
    std::size_t count = 0;
};

TEST(SerialFromReply, DropsTheLastByte) {
    struct Case {
        std::string datagram;
        std::string serial;
    };
    const Case cases[] = {
        {"ABC123\n", "ABC123"},
        {"ABC123x", "ABC123"},
        {std::string("K1-0042\n\0", 9), "K1-0042\n"},  // a line feed before the last byte stays
        {"x", ""},
        {std::string("K1\0\0", 4), std::string("K1\0", 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serial);
        const ReceiveBuffer received(c.datagram);
        EXPECT_EQ(serialFromReply(received.buffer, received.count), c.serial);
    }
}

// No serial differs from an empty one: the single byte "x" above gives "", while zero bytes leave
// nothing to drop and give nullopt.
TEST(SerialFromReply, ZeroByteDatagramGivesNoSerial) {
    const ReceiveBuffer received("");
    EXPECT_EQ(serialFromReply(received.buffer, 0), std::nullopt);
}

TEST(SerialFromReply, CountIsCutToTheBuffer) {
    const char buffer[] = {'A', 'B', 'C'};
    // The count of 10 is cut to the array's 3 bytes, and dropping the last leaves "AB".
    EXPECT_EQ(serialFromReply(buffer, 10), "AB");
}

TEST(ReplyMatchesSerial, ComparesAllButTheLastByte) {
    struct Case {
        std::string datagram;
        std::string serial;
        bool matches;
    };
    const Case cases[] = {
        {"K1-0042\n", "K1-0042", true},
        {"K1-0042", "K1-0042", false},     // last byte dropped: K1-004
        {"K1-00421\n", "K1-0042", false},  // longer
        {"K1-0043\n", "K1-0042", false},
        {"k1-0042\n", "K1-0042", false},
        {"x", "", true},
        {"", "", false},  // zero bytes match nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.datagram);
        const ReceiveBuffer received(c.datagram);
        EXPECT_EQ(replyMatchesSerial(received.buffer, received.count, c.serial), c.matches);
    }
}

}  // namespace
}  // namespace velmo
