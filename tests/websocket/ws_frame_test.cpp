/*
 * Checks the WebSocket frame functions on plain bytes, with no socket: reading and writing
 * headers, unmasking payload, judging the sequence of a client's frames, and validating close
 * payloads. The two parser tests share one table of headers, read whole, with payload behind them,
 * and cut short at every length. Encoded headers are checked by feeding them back to that parser.
 * The parser accepts unmasked frames; refusing them is left to the judge, which carries a
 * WsMessageState from one frame to the next.
 */
#include "websocket/ws_frame.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace velmo {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The unmasking test depends on exactly this key, since its sample was masked with it. In the
// header cases it only has to come back unchanged.
constexpr std::array<std::uint8_t, 4> kMask = {0x37, 0xFA, 0x21, 0x3D};

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

const Bytes kMaskBytes(kMask.begin(), kMask.end());

// Builds the header a test expects. The size is passed in, not computed, so that each case states
// it: 2 bytes, plus 0, 2 or 8 for an extended length, plus 4 for a mask, so 2 + 8 + 4 = 14 at
// most.
WsFrameHeader header(bool fin, std::uint8_t opcode, bool masked, std::uint64_t length,
                     std::size_t headerSize) {
    WsFrameHeader h;
    h.fin = fin;
    h.opcode = opcode;
    h.masked = masked;
    if (masked) h.mask = kMask;
    h.payloadLength = length;
    h.headerSize = headerSize;
    return h;
}

void expectSameHeader(const WsFrameHeader& got, const WsFrameHeader& want) {
    EXPECT_EQ(got.fin, want.fin);
    EXPECT_EQ(got.opcode, want.opcode);
    EXPECT_EQ(got.masked, want.masked);
    // An unmasked frame has no key, so what the parser leaves in the mask field is not tested.
    if (want.masked) {
        EXPECT_EQ(got.mask, want.mask);
    }
    EXPECT_EQ(got.payloadLength, want.payloadLength);
    EXPECT_EQ(got.headerSize, want.headerSize);
}

struct HeaderCase {
    std::string name;
    Bytes bytes;  // the whole header and nothing more
    WsParse result;
    WsFrameHeader expected{};  // when Complete
};

// In the second byte the top bit is the mask flag and the other seven are the length: 0xFD is
// masked with 125, 0xFE is masked with 126, which announces a 16-bit length, and 0xFF is masked
// with 127, which announces a 64-bit one. Extended lengths are big-endian, so 00 7E is 126. Each
// accepted entry must hold exactly one header, because the cutting test takes every shorter prefix
// as incomplete.
std::vector<HeaderCase> headerCases() {
    const auto complete = [](std::string name, Bytes bytes, WsFrameHeader expected) {
        return HeaderCase{std::move(name), std::move(bytes), WsParse::Complete, expected};
    };
    // A refused entry may stop before its mask, as "close 126" does: its flag promises a key that
    // never comes, and the parser must refuse it rather than answer NeedMore.
    const auto refused = [](std::string name, Bytes bytes) {
        return HeaderCase{std::move(name), std::move(bytes), WsParse::ProtocolError};
    };
    std::vector<HeaderCase> cases = {
        // The three length forms, at their ends.
        complete("7-bit 0, unmasked", {0x81, 0x00}, header(true, 1, false, 0, 2)),
        complete("7-bit 125, masked", concat({{0x82, 0xFD}, kMaskBytes}),
                 header(true, 2, true, 125, 6)),
        complete("16-bit 126", concat({{0x81, 0xFE, 0x00, 0x7E}, kMaskBytes}),
                 header(true, 1, true, 126, 8)),
        complete("16-bit 65535, unmasked", {0x82, 0x7E, 0xFF, 0xFF},
                 header(true, 2, false, 65535, 4)),
        complete("64-bit 65536",
                 concat({{0x81, 0xFF, 0, 0, 0, 0, 0, 0x01, 0x00, 0x00}, kMaskBytes}),
                 header(true, 1, true, 65536, 14)),
        complete("64-bit, every byte counts",
                 concat({{0x82, 0xFF, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}, kMaskBytes}),
                 header(true, 2, true, 0x0102030405060708, 14)),
        complete("64-bit largest, top bit clear",
                 {0x82, 0x7F, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                 header(true, 2, false, 0x7FFFFFFFFFFFFFFF, 10)),
        refused("64-bit with the top bit set", {0x82, 0x7F, 0x80, 0, 0, 0, 0, 0, 0, 0}),
        refused("64-bit all ones", {0x82, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
        // FIN clear is reported on data frames.
        complete("first fragment", concat({{0x01, 0x83}, kMaskBytes}),
                 header(false, 1, true, 3, 6)),
        complete("middle continuation", concat({{0x00, 0x85}, kMaskBytes}),
                 header(false, 0, true, 5, 6)),
        complete("last continuation", concat({{0x80, 0x80}, kMaskBytes}),
                 header(true, 0, true, 0, 6)),
        // No extension was negotiated: every RSV bit is refused.
        refused("RSV1", concat({{0xC1, 0x80}, kMaskBytes})),
        refused("RSV2", concat({{0xA1, 0x80}, kMaskBytes})),
        refused("RSV3", concat({{0x91, 0x80}, kMaskBytes})),
        refused("RSV1 on a ping", concat({{0xC9, 0x80}, kMaskBytes})),
        // Control frames: whole, and 125 bytes at most.
        complete("close 125", concat({{0x88, 0xFD}, kMaskBytes}), header(true, 8, true, 125, 6)),
        complete("ping 0", concat({{0x89, 0x80}, kMaskBytes}), header(true, 9, true, 0, 6)),
        complete("pong 125, unmasked", {0x8A, 0x7D}, header(true, 10, false, 125, 2)),
        refused("close 126", {0x88, 0xFE, 0x00, 0x7E}),
        refused("ping 65536", {0x89, 0xFF, 0, 0, 0, 0, 0, 0x01, 0x00, 0x00}),
        refused("fragmented close", concat({{0x08, 0x82}, kMaskBytes})),
        refused("fragmented ping", concat({{0x09, 0x80}, kMaskBytes})),
        refused("fragmented pong", {0x0A, 0x00}),
    };
    // FIN is set, the frame is masked and its length is zero, so the opcode is the only thing left
    // to refuse: 3 gives the first byte 0x83.
    for (std::uint8_t opcode : {0x3, 0x4, 0x5, 0x6, 0x7, 0xB, 0xC, 0xD, 0xE, 0xF}) {
        cases.push_back(
            refused("reserved opcode " + std::to_string(opcode),
                    concat({{static_cast<std::uint8_t>(0x80 | opcode), 0x80}, kMaskBytes})));
    }
    return cases;
}

TEST(WsFrameHeaderParse, LengthFormsBitsAndOpcodes) {
    for (const HeaderCase& c : headerCases()) {
        SCOPED_TRACE(c.name);
        WsFrameHeader got;
        // A wrong result ends the whole test here, so the fields of a header that was not parsed
        // are never compared.
        ASSERT_EQ(parseWsFrameHeader(c.bytes, got), c.result);
        if (c.result != WsParse::Complete) continue;
        expectSameHeader(got, c.expected);
        // Guards the table itself: a stray or absent byte in an entry would weaken the cutting
        // test.
        EXPECT_EQ(c.expected.headerSize, c.bytes.size()) << "the case's bytes are one header";
        // What follows the header is payload, not header.
        WsFrameHeader withPayload;
        const Bytes followed = concat({c.bytes, {'p', 'a', 'y'}});
        ASSERT_EQ(parseWsFrameHeader(followed, withPayload), WsParse::Complete);
        expectSameHeader(withPayload, c.expected);
    }
}

// A header cut anywhere is NeedMore until it is whole; from then on the result is the one the
// whole header gives. A refused header may be refused as soon as the faulty bit has come.
TEST(WsFrameHeaderParse, CutAtEveryByte) {
    for (const HeaderCase& c : headerCases()) {
        SCOPED_TRACE(c.name);
        // Set once some prefix has got a final answer. From then on longer prefixes must give that
        // same answer, so a refusal cannot turn back into NeedMore.
        bool decided = false;
        // Starts with no bytes at all and ends with the whole header, hence <=.
        for (std::size_t size = 0; size <= c.bytes.size(); ++size) {
            SCOPED_TRACE("first " + std::to_string(size) + " bytes");
            WsFrameHeader got;
            const WsParse result = parseWsFrameHeader(std::span(c.bytes.data(), size), got);
            // For "16-bit 126" the header takes 8 bytes, so the prefixes of 0 to 7 bytes must all
            // be NeedMore, even those where the length is already known and only the mask is cut.
            if (c.result == WsParse::Complete && size < c.bytes.size()) {
                EXPECT_EQ(result, WsParse::NeedMore);
            } else if (decided || size == c.bytes.size()) {
                EXPECT_EQ(result, c.result);
            } else {
                // The moment of refusal is left open: "ping 65536" shows its fault in the second
                // byte, but a parser may also read on to the length before it refuses.
                EXPECT_TRUE(result == WsParse::NeedMore || result == c.result);
            }
            // Updated after the checks, so the prefix that brings the first decision is still
            // judged by the looser rule above.
            decided = decided || result != WsParse::NeedMore;
            if (result == WsParse::Complete) expectSameHeader(got, c.expected);
        }
    }
}

TEST(WsFrameHeaderEncode, RoundTripsThroughTheParserInItsShortestForm) {
    struct Case {
        WsOpcode opcode;
        std::uint64_t length;
        std::size_t size;
    };
    // Both sides of each change of form are here: 125 fits the 2-byte header, 126 to 65535 take 4
    // bytes, and 65536 upwards take 10. Only the header is encoded, so huge lengths need no
    // payload.
    const Case cases[] = {
        {WsOpcode::Text, 0, 2},
        {WsOpcode::Text, 125, 2},
        {WsOpcode::Binary, 126, 4},
        {WsOpcode::Text, 65535, 4},
        {WsOpcode::Binary, 65536, 10},
        {WsOpcode::Text, 0x100000000, 10},
        {WsOpcode::Text, 0x7FFFFFFFFFFFFFFF, 10},
        {WsOpcode::Close, 2, 2},
        {WsOpcode::Ping, 125, 2},
        {WsOpcode::Pong, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.opcode)) + " " + std::to_string(c.length));
        const std::string encoded = encodeWsFrameHeader(c.opcode, c.length);
        EXPECT_EQ(encoded.size(), c.size);
        const Bytes bytes(encoded.begin(), encoded.end());
        WsFrameHeader got;
        ASSERT_EQ(parseWsFrameHeader(bytes, got), WsParse::Complete);
        // Encoded frames are expected to be whole and unmasked, as a server sends them.
        expectSameHeader(
            got, header(true, static_cast<std::uint8_t>(c.opcode), false, c.length, c.size));
    }
    // 0x88 is FIN with the close opcode and 2 is the payload length. The code follows with its
    // high byte first: 1002 is 0x03EA.
    EXPECT_EQ(encodeWsCloseFrame(1002), std::string("\x88\x02\x03\xEA", 4));
    EXPECT_EQ(encodeWsCloseFrame(1000), std::string("\x88\x02\x03\xE8", 4));
}

TEST(WsPayloadUnmask, MatchesTheRfcSampleAtAnyOffset) {
    // RFC 6455, section 5.7: "Hello" masked with 37 fa 21 3d.
    const std::string masked("\x7F\x9F\x4D\x51\x58", 5);
    std::string whole = masked;
    // Unmasking works in place by XOR, each byte with the key byte at its payload position modulo
    // 4: 0x7F ^ 0x37 is 'H', and the fifth byte meets 0x37 again, 0x58 ^ 0x37 = 'o'.
    unmaskWsPayload(whole, kMask, 0);
    EXPECT_EQ(whole, "Hello");
    // Payload taken in two reads: the second is unmasked from where the first ended.
    for (std::size_t cut = 0; cut <= masked.size(); ++cut) {
        SCOPED_TRACE(cut);
        std::string first = masked.substr(0, cut), second = masked.substr(cut);
        unmaskWsPayload(first, kMask, 0);
        unmaskWsPayload(second, kMask, cut);
        EXPECT_EQ(first + second, "Hello");
    }
    // Offsets beyond 32 bits keep their place in the mask cycle.
    std::string far = masked.substr(1);
    // The offset is 2^32 + 1, which leaves 1 modulo 4, so the first byte meets the second key
    // byte: 0x9F ^ 0xFA = 'e'.
    unmaskWsPayload(far, kMask, 0x100000001);
    EXPECT_EQ(far, "ello");
}

// One frame and the verdict expected for it. The defaults describe a masked frame with a short
// payload, so a step spells out the last two fields only when they matter; to set a length it must
// give the mask flag too.
struct Step {
    std::uint8_t opcode;
    bool fin;
    WsFrameVerdict verdict;
    bool masked = true;
    std::uint64_t length = 3;
};

constexpr std::uint8_t kCont = 0x0, kText = 0x1, kBinary = 0x2, kClose = 0x8, kPing = 0x9,
                       kPong = 0xA;
constexpr auto kData = WsFrameVerdict::Data;
constexpr auto kControl = WsFrameVerdict::Control;
constexpr auto kError = WsFrameVerdict::ProtocolError;

// Each sequence of frames is judged from a fresh connection, step by step; a sequence ends at
// its first protocol error, as the connection does.
TEST(WsClientFrameJudge, MessageSequenceRules) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // A text or binary frame without FIN opens a message. Until a continuation with FIN closes it,
    // further data must come as continuations, while control frames may pass in between without
    // closing it. Length plays no part: in "empty fragments count" the first empty frame opens a
    // message, the second closes it, and the third has nothing left to continue.
    const Case cases[] = {
        {"whole messages, text and binary", {{kText, true, kData}, {kBinary, true, kData}}},
        {"fragmented message, then a new one",
         {{kText, false, kData},
          {kCont, false, kData},
          {kCont, true, kData},
          {kBinary, true, kData}}},
        {"control frames between fragments",
         {{kBinary, false, kData},
          {kPing, true, kControl},
          {kPong, true, kControl},
          {kCont, true, kData},
          {kClose, true, kControl}}},
        {"close inside a fragmented message", {{kText, false, kData}, {kClose, true, kControl}}},
        {"empty fragments count",
         {{kText, false, kData, true, 0}, {kCont, true, kData, true, 0}, {kCont, true, kError}}},
        {"continuation first", {{kCont, true, kError}}},
        {"unfinished continuation first", {{kCont, false, kError}}},
        {"continuation after a whole message", {{kText, true, kData}, {kCont, true, kError}}},
        {"continuation after a finished fragmented message",
         {{kText, false, kData}, {kCont, true, kData}, {kCont, false, kError}}},
        {"text while a text message is open", {{kText, false, kData}, {kText, true, kError}}},
        {"binary while a text message is open", {{kText, false, kData}, {kBinary, false, kError}}},
        {"text while a binary message is open, after a ping",
         {{kBinary, false, kData}, {kPing, true, kControl}, {kText, true, kError}}},
        {"unmasked text", {{kText, true, kError, false}}},
        {"unmasked continuation", {{kText, false, kData}, {kCont, true, kError, false}}},
        {"unmasked ping", {{kPing, true, kError, false}}},
        {"unmasked close", {{kClose, true, kError, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared inside the loop, so no open message leaks from one case into the next, yet kept
        // across the steps of a case.
        WsMessageState state;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE("frame " + std::to_string(i));
            const Step& step = c.steps[i];
            // The judge updates the state through its argument, so the earlier value has to be
            // copied first.
            const WsMessageState before = state;
            const WsFrameHeader h = header(step.fin, step.opcode, step.masked, step.length, 6);
            EXPECT_EQ(judgeWsClientFrame(h, state), step.verdict);
            // A refused frame must not open or close a message. In "unfinished continuation first"
            // FIN is clear, yet the state must still say that no message is open.
            if (step.verdict == kError) {
                EXPECT_EQ(state.fragmented, before.fragmented);
            }
        }
    }
}

TEST(WsClosePayload, EmptyOrAValidCodeWithAnyReason) {
    struct Case {
        const char* name;
        std::string payload;
        bool valid;
    };
    // The explicit lengths matter: without one, "\x00\x00" would become an empty string, which is
    // a valid payload. The reasons are appended separately because a hex escape takes every hex
    // digit that follows, so the 'b' of "bye" would join "\xE8".
    const Case cases[] = {
        {"empty", "", true},
        {"one byte", std::string("\x03", 1), false},
        {"one byte of a valid code", std::string("\xE8", 1), false},
        {"1000", std::string("\x03\xE8", 2), true},
        {"1000 with a reason", std::string("\x03\xE8", 2) + "bye", true},
        {"1001 with a reason that is not UTF-8", std::string("\x03\xE9\xFF\xC0", 4), true},
        {"4999 with a reason", std::string("\x13\x87", 2) + "app", true},
        {"1005 with a reason", std::string("\x03\xED", 2) + "bye", false},
        {"0", std::string("\x00\x00", 2), false},
        {"65535", std::string("\xFF\xFF", 2), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isValidWsClosePayload(c.payload), c.valid);
    }
}

TEST(WsClosePayload, CodesAtEveryRangeEnd) {
    struct Case {
        std::uint16_t code;
        bool valid;
    };
    // Pairs of neighbours mark each change of verdict: 999 and 1000, 1003 and 1004, 1006 and 1007,
    // 1014 and 1015, 2999 and 3000, 4999 and 5000.
    const Case cases[] = {
        {0, false},    {999, false},  {1000, true},  {1001, true},  {1002, true},   {1003, true},
        {1004, false}, {1005, false}, {1006, false}, {1007, true},  {1010, true},   {1011, true},
        {1012, true},  {1014, true},  {1015, false}, {1016, false}, {2000, false},  {2999, false},
        {3000, true},  {4000, true},  {4999, true},  {5000, false}, {65535, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(isValidWsCloseCode(c.code), c.valid);
        // High byte first, so 1000 becomes 03 E8. The braces build the string from two characters,
        // so code 0 gives two zero bytes and not an empty payload.
        const std::string payload{static_cast<char>(c.code >> 8), static_cast<char>(c.code & 0xFF)};
        EXPECT_EQ(isValidWsClosePayload(payload), c.valid);
        // A reason neither rescues a bad code nor spoils a good one.
        EXPECT_EQ(isValidWsClosePayload(payload + "reason"), c.valid);
    }
}

}  // namespace
}  // namespace velmo
