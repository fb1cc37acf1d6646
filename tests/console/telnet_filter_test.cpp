/*
 * Checks how one read from a Telnet peer is split into plain text and the replies owed for it.
 * Each table row holds the raw bytes of a read, the text that must remain and the replies in
 * order; a shared helper runs the filter on the row and compares both results. The filter is given
 * nothing but the read, so rows do not depend on each other and nothing is carried from one read
 * to the next. The announcement is checked apart from this, as a fixed run of bytes.
 */
#include "console/telnet_filter.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace velmo {
namespace {

// Takes ints because 0xFF in a list of char would be a narrowing error where char is signed.
// Building byte by byte also keeps zero bytes, at which a plain C string would end.
std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out.push_back(static_cast<char>(v));
    return out;
}

// IAC SB NAWS, width and height as two bytes each, IAC SE. 0x7F7F is 32639 for both, and as no
// size byte is 0xFF, none has to be doubled.
const std::string kNawsAnswer = bytes({0xFF, 0xFA, 0x1F, 0x7F, 0x7F, 0x7F, 0x7F, 0xFF, 0xF0});
const std::string kTerminalTypeAnswer =
    bytes({0xFF, 0xFA, 0x18, 0x00}) + "UNKNOWN" + bytes({0xFF, 0xF0});
const std::string kWillEcho = bytes({0xFF, 0xFB, 0x01});
const std::string kDontEcho = bytes({0xFF, 0xFE, 0x01});

const std::string kDoNaws = bytes({0xFF, 0xFD, 0x1F});
const std::string kTerminalTypeSend = bytes({0xFF, 0xFA, 0x18, 0x01, 0xFF, 0xF0});
const std::string kDoEcho = bytes({0xFF, 0xFD, 0x01});
// The same bytes as kWillEcho, but travelling the other way: this one arrives in a read and is
// answered with kDontEcho, while kWillEcho is the answer to kDoEcho.
const std::string kWillEchoRequest = bytes({0xFF, 0xFB, 0x01});

// A full receive buffer: `tail` at the end of 1024 bytes of text.
std::string fullRead(const std::string& tail) {
    // The subtraction is unsigned, so `tail` must not be longer than 1024 bytes. A tail of 6 bytes
    // gets 1018 x's before it.
    return std::string(1024 - tail.size(), 'x') + tail;
}

struct Case {
    const char* name;
    std::string read;
    std::string data;
    std::vector<std::string> answers;
};

void expectFiltered(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TelnetFiltered got = filterTelnetRead(c.read);
        EXPECT_EQ(got.data, c.data);
        EXPECT_EQ(got.answers, c.answers);
    }
}

TEST(TelnetAnnouncement, SevenThreeByteCommandsInOrder) {
    const std::string expected =
        bytes({0xFF, 0xFB, 0x18, 0xFF, 0xFB, 0x1F, 0xFF, 0xFC, 0x20, 0xFF, 0xFC,
               0x27, 0xFF, 0xFC, 0x23, 0xFF, 0xFB, 0x01, 0xFF, 0xFE, 0x01});
    std::string joined;
    for (std::string_view command : kTelnetAnnouncement) {
        // The joined bytes alone would not show where one command ends and the next begins, so the
        // length of each is checked too.
        EXPECT_EQ(command.size(), 3u);
        joined.append(command);
    }
    EXPECT_EQ(joined, expected);
}

// A repeated request is answered again, so two DO NAWS in one read give two answers. Removing a
// request joins the text on both sides of it, as in "abc".
TEST(TelnetFilter, AnswersTheFourRequestsEveryTimeInReadOrder) {
    expectFiltered({
        {"DO NAWS", kDoNaws, "", {kNawsAnswer}},
        {"SB TERMINAL-TYPE SEND SE", kTerminalTypeSend, "", {kTerminalTypeAnswer}},
        {"DO ECHO before text", kDoEcho + "User:", "User:", {kWillEcho}},
        {"WILL ECHO", kWillEchoRequest, "", {kDontEcho}},
        {"same request twice", kDoNaws + kDoNaws, "", {kNawsAnswer, kNawsAnswer}},
        {"mixed with text",
         kWillEchoRequest + "a" + kDoNaws + "b" + kTerminalTypeSend + "c" + kDoEcho,
         "abc",
         {kDontEcho, kNawsAnswer, kTerminalTypeAnswer, kWillEcho}},
        {"request ending exactly at the end of a full read",
         fullRead(kTerminalTypeSend),
         std::string(1018, 'x'),
         {kTerminalTypeAnswer}},
    });
}

// What is dropped depends on the command: WILL, WONT, DO and DONT take their option byte along
// (three bytes), NOP, GO AHEAD and a stray SE take two, and a subnegotiation goes up to and
// including its IAC SE.
TEST(TelnetFilter, DropsOtherCommandsUnanswered) {
    expectFiltered({
        {"DO TERMINAL-TYPE", "a" + bytes({0xFF, 0xFD, 0x18}) + "b", "ab", {}},
        {"WILL SUPPRESS-GO-AHEAD", "a" + bytes({0xFF, 0xFB, 0x03}) + "b", "ab", {}},
        {"DO TERMINAL-SPEED", "a" + bytes({0xFF, 0xFD, 0x20}) + "b", "ab", {}},
        {"WONT ECHO", "a" + bytes({0xFF, 0xFC, 0x01}) + "b", "ab", {}},
        {"DONT ECHO", "a" + bytes({0xFF, 0xFE, 0x01}) + "b", "ab", {}},
        {"SB TERMINAL-SPEED SEND SE",
         "a" + bytes({0xFF, 0xFA, 0x20, 0x01, 0xFF, 0xF0}) + "b",
         "ab",
         {}},
        {"SB TERMINAL-TYPE IS ... SE",
         bytes({0xFF, 0xFA, 0x18, 0x00}) + "vt" + bytes({0xFF, 0xF0}) + "ok",
         "ok",
         {}},
        {"empty SB", bytes({0xFF, 0xFA, 0xFF, 0xF0}) + "ok", "ok", {}},
        {"request inside an SB is dropped with it",
         bytes({0xFF, 0xFA, 0x18, 0x01, 0xFF, 0xFD, 0x01, 0xFF, 0xF0}) + "x",
         "x",
         {}},
        {"NOP drops two bytes", "a" + bytes({0xFF, 0xF1}) + "bc", "abc", {}},
        {"GO AHEAD drops two bytes", "a" + bytes({0xFF, 0xF9}) + "bc", "abc", {}},
        {"stray SE drops two bytes", bytes({0xFF, 0xF0}) + "bc", "bc", {}},
        {"only commands", kDoNaws + bytes({0xFF, 0xFD, 0x18, 0xFF, 0xF9}), "", {kNawsAnswer}},
        {"empty read", "", "", {}},
    });
}

// When no IAC SE follows in the read, only FF FA is removed and scanning resumes at the option
// byte. FF FA 1F FF FD 01 x thus leaves 1F x as data, and the DO ECHO is still answered.
TEST(TelnetFilter, SubnegotiationWithoutSeLosesOnlyIacSb) {
    expectFiltered({
        {"option and text become data",
         bytes({0xFF, 0xFA, 0x18, 0x01}) + "ab",
         bytes({0x18, 0x01}) + "ab",
         {}},
        {"later commands still scanned",
         bytes({0xFF, 0xFA, 0x1F}) + kDoEcho + "x",
         bytes({0x1F}) + "x",
         {kWillEcho}},
        {"terminal-type request missing its F0",
         "a" + bytes({0xFF, 0xFA, 0x18, 0x01, 0xFF}),
         "a" + bytes({0x18, 0x01}),
         {}},
    });
}

// Pairs are taken from the left: FF FF FF is one data byte 255 and then a lone IAC, which is
// dropped.
TEST(TelnetFilter, IacIacIsOneDataByte255) {
    expectFiltered({
        {"between text", "a" + bytes({0xFF, 0xFF}) + "b", "a" + bytes({0xFF}) + "b", {}},
        {"followed by a request", bytes({0xFF, 0xFF}) + kDoEcho, bytes({0xFF}), {kWillEcho}},
        {"two in a row", bytes({0xFF, 0xFF, 0xFF, 0xFF}), bytes({0xFF, 0xFF}), {}},
        {"at the end of the read", "a" + bytes({0xFF, 0xFF}), "a" + bytes({0xFF}), {}},
        {"then a lone IAC", bytes({0xFF, 0xFF, 0xFF}), bytes({0xFF}), {}},
    });
}

// A cut command loses the bytes that did arrive, so its option byte, coming first in the next
// read, passes as data. The unterminated subnegotiation loses just its first two bytes: 1020 x's
// and 18 01 remain out of 1024.
TEST(TelnetFilter, SequencesCutByTheEndOfTheReadAreDroppedUnanswered) {
    expectFiltered({
        {"lone IAC", "ab" + bytes({0xFF}), "ab", {}},
        {"IAC DO", "ab" + bytes({0xFF, 0xFD}), "ab", {}},
        {"IAC WILL", "ab" + bytes({0xFF, 0xFB}), "ab", {}},
        {"option of a cut DO NAWS starts the next read",
         bytes({0x1F}) + "x",
         bytes({0x1F}) + "x",
         {}},
        {"full read ending in IAC", fullRead(bytes({0xFF})), std::string(1023, 'x'), {}},
        {"full read ending in IAC DO", fullRead(bytes({0xFF, 0xFD})), std::string(1022, 'x'), {}},
        {"full read ending in IAC SB TERMINAL-TYPE SEND",
         fullRead(bytes({0xFF, 0xFA, 0x18, 0x01})),
         std::string(1020, 'x') + bytes({0x18, 0x01}),
         {}},
    });
}

}  // namespace
}  // namespace velmo
