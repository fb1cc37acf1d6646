// WebSocket frames as a browser sends them: a header derived from the input survives encoding and
// parsing, and the input read as a stream of frames gets, frame by frame, the verdicts of a plain
// reference reading written here (header bits, message sequence, close payload).
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "websocket/ws_frame.h"

namespace {

using velmo::WsFrameHeader;
using velmo::WsFrameVerdict;
using velmo::WsParse;

// --- Round trip -------------------------------------------------------------------------------

// Any frame header, in the shortest length form: masked or not, FIN set or not.
std::string encodeHeader(const WsFrameHeader& h) {
    std::string out(1, static_cast<char>((h.fin ? 0x80 : 0) | h.opcode));
    const char maskBit = h.masked ? '\x80' : '\0';
    int lengthBytes = 0;
    if (h.payloadLength < 126) {
        out += static_cast<char>(maskBit | static_cast<char>(h.payloadLength));
    } else if (h.payloadLength < 0x10000) {
        out += static_cast<char>(maskBit | 126);
        lengthBytes = 2;
    } else {
        out += static_cast<char>(maskBit | 127);
        lengthBytes = 8;
    }
    for (int i = lengthBytes - 1; i >= 0; --i) {
        out += static_cast<char>(h.payloadLength >> (8 * i));
    }
    if (h.masked) out.append(h.mask.begin(), h.mask.end());
    return out;
}

std::uint8_t byteAt(std::span<const std::uint8_t> input, std::size_t i) {
    return i < input.size() ? input[i] : 0;
}

// A valid header taken from the first 14 bytes of the input (missing bytes read as zero).
WsFrameHeader derivedHeader(std::span<const std::uint8_t> input) {
    static constexpr std::uint8_t kOpcodes[] = {0x0, 0x1, 0x2, 0x8, 0x9, 0xA};
    WsFrameHeader h;
    const std::uint8_t b0 = byteAt(input, 0);
    h.opcode = kOpcodes[(b0 & 0x0F) % std::size(kOpcodes)];
    h.fin = (b0 & 0x80) != 0;
    h.masked = (b0 & 0x40) != 0;
    std::uint64_t length = 0;
    for (std::size_t i = 0; i < 8; ++i) length = (length << 8) | byteAt(input, 2 + i);
    // A shift spreads lengths over all three forms; the top bit is never set on the wire.
    h.payloadLength = (length >> (byteAt(input, 1) & 63)) & 0x7FFFFFFFFFFFFFFF;
    for (std::size_t i = 0; i < 4; ++i) h.mask[i] = byteAt(input, 10 + i);
    if (velmo::isWsControlOpcode(h.opcode)) {
        h.fin = true;
        h.payloadLength %= 126;
    }
    return h;
}

void checkRoundTrip(std::span<const std::uint8_t> input) {
    const WsFrameHeader sent = derivedHeader(input);
    const std::string encoded = encodeHeader(sent);
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(encoded.data()),
                                              encoded.size());
    for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
        WsFrameHeader partial;
        FUZZ_CHECK(velmo::parseWsFrameHeader(bytes.first(cut), partial) == WsParse::NeedMore);
    }
    WsFrameHeader got;
    FUZZ_CHECK(velmo::parseWsFrameHeader(bytes, got) == WsParse::Complete);
    FUZZ_CHECK(got.fin == sent.fin && got.opcode == sent.opcode && got.masked == sent.masked);
    FUZZ_CHECK(got.payloadLength == sent.payloadLength && got.headerSize == encoded.size());
    if (sent.masked) FUZZ_CHECK(got.mask == sent.mask);
    // What the server sends is the same header, unmasked and whole.
    if (sent.fin && !sent.masked) {
        const auto opcode = static_cast<velmo::WsOpcode>(sent.opcode);
        FUZZ_CHECK(velmo::encodeWsFrameHeader(opcode, sent.payloadLength) == encoded);
    }
    // Unmasking in two pieces, the second from where the first ended, equals unmasking whole.
    std::string whole(reinterpret_cast<const char*>(input.data()), input.size());
    const std::size_t cut = byteAt(input, 1) % (whole.size() + 1);
    std::string first = whole.substr(0, cut), second = whole.substr(cut);
    velmo::unmaskWsPayload(whole, sent.mask, sent.payloadLength);
    velmo::unmaskWsPayload(first, sent.mask, sent.payloadLength);
    velmo::unmaskWsPayload(second, sent.mask, sent.payloadLength + cut);
    FUZZ_CHECK(first + second == whole);
}

// --- Reference reading ------------------------------------------------------------------------

struct RefHeader {
    bool complete = false;  // all its bytes are there; the fields below are then read
    bool valid = false;
    bool fin = false, masked = false;
    unsigned opcode = 0;
    std::uint64_t length = 0;
    std::array<std::uint8_t, 4> mask{};
    std::size_t size = 0;
};

// Reads the whole header at once, then applies every rule; `pad` stands for bytes not there yet.
RefHeader referenceHeader(std::span<const std::uint8_t> bytes, std::uint8_t pad) {
    const auto at = [&](std::size_t i) { return i < bytes.size() ? bytes[i] : pad; };
    RefHeader r;
    const unsigned lengthCode = at(1) & 0x7F;
    const std::size_t lengthBytes = lengthCode == 127 ? 8 : lengthCode == 126 ? 2 : 0;
    r.masked = at(1) >= 0x80;
    r.size = 2 + lengthBytes + (r.masked ? 4 : 0);
    r.complete = bytes.size() >= r.size;
    r.fin = at(0) >= 0x80;
    r.opcode = at(0) % 16;
    r.length = lengthBytes == 0 ? lengthCode : 0;
    for (std::size_t i = 0; i < lengthBytes; ++i) r.length = r.length * 256 + at(2 + i);
    for (std::size_t i = 0; i < 4; ++i) r.mask[i] = at(2 + lengthBytes + i);
    const bool reservedBits = (at(0) / 16) % 8 != 0;
    const bool dataOpcode = r.opcode <= 2;
    const bool controlOpcode = r.opcode >= 8 && r.opcode <= 10;
    const bool topBit = lengthBytes == 8 && at(2) >= 0x80;
    const bool controlOk = !controlOpcode || (r.fin && r.length <= 125);
    r.valid = !reservedBits && (dataOpcode || controlOpcode) && !topBit && controlOk;
    return r;
}

// The frames a browser may send next: a message may only be continued while one is open, and
// only begun while none is.
WsFrameVerdict referenceVerdict(const RefHeader& h, bool& messageOpen) {
    if (!h.masked) return WsFrameVerdict::ProtocolError;
    if (h.opcode >= 8) return WsFrameVerdict::Control;
    const bool continues = h.opcode == 0;
    if (continues != messageOpen) return WsFrameVerdict::ProtocolError;
    messageOpen = !h.fin;
    return WsFrameVerdict::Data;
}

bool referenceCloseOk(std::string_view payload) {
    if (payload.empty()) return true;
    if (payload.size() < 2) return false;
    const unsigned code =
        static_cast<unsigned char>(payload[0]) * 256u + static_cast<unsigned char>(payload[1]);
    const bool forbidden = code < 1000 || (code >= 1004 && code <= 1006) ||
                           (code >= 1015 && code <= 2999) || code >= 5000;
    return !forbidden;
}

// The parser on `bytes`, a prefix of a frame or more, against the reference: once the header is
// whole they agree exactly; before that the parser waits for more, or refuses a fault that no
// missing byte could undo.
WsParse checkHeader(std::span<const std::uint8_t> bytes, WsFrameHeader& got, RefHeader& ref) {
    const WsParse parsed = velmo::parseWsFrameHeader(bytes, got);
    ref = referenceHeader(bytes, 0x00);
    if (!ref.complete) {
        if (parsed == WsParse::ProtocolError) {
            FUZZ_CHECK(!ref.valid && !referenceHeader(bytes, 0xFF).valid);
        } else {
            FUZZ_CHECK(parsed == WsParse::NeedMore);
        }
        return parsed;
    }
    FUZZ_CHECK(parsed == (ref.valid ? WsParse::Complete : WsParse::ProtocolError));
    if (parsed == WsParse::Complete) {
        FUZZ_CHECK(got.fin == ref.fin && got.opcode == ref.opcode && got.masked == ref.masked);
        FUZZ_CHECK(got.payloadLength == ref.length && got.headerSize == ref.size);
        if (ref.masked) FUZZ_CHECK(got.mask == ref.mask);
    }
    return parsed;
}

// The input as the bytes a browser sent: frame after frame until the stream breaks a rule, a
// close frame ends it, or the bytes run out.
void checkStream(std::span<const std::uint8_t> input) {
    velmo::WsMessageState state;
    bool refOpen = false;
    std::size_t pos = 0;
    while (pos < input.size()) {
        const std::span<const std::uint8_t> rest = input.subspan(pos);
        WsFrameHeader header;
        RefHeader ref;
        for (std::size_t cut = 0; cut < rest.size() && cut < 14; ++cut) {
            checkHeader(rest.first(cut), header, ref);
        }
        if (checkHeader(rest, header, ref) != WsParse::Complete) return;

        const WsFrameVerdict verdict = velmo::judgeWsClientFrame(header, state);
        FUZZ_CHECK(verdict == referenceVerdict(ref, refOpen));
        FUZZ_CHECK(state.fragmented == refOpen);
        if (verdict == WsFrameVerdict::ProtocolError) return;

        if (header.payloadLength > rest.size() - header.headerSize) return;
        const auto length = static_cast<std::size_t>(header.payloadLength);
        if (header.opcode == static_cast<std::uint8_t>(velmo::WsOpcode::Close)) {
            std::string payload(reinterpret_cast<const char*>(rest.data()) + header.headerSize,
                                length);
            velmo::unmaskWsPayload(payload, header.mask, 0);
            FUZZ_CHECK(velmo::isValidWsClosePayload(payload) == referenceCloseOk(payload));
            return;
        }
        pos += header.headerSize + length;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    checkRoundTrip(input);
    checkStream(input);
    // The input as a close payload, as it is.
    const std::string_view raw(reinterpret_cast<const char*>(data), size);
    FUZZ_CHECK(velmo::isValidWsClosePayload(raw) == referenceCloseOk(raw));
    return 0;
}
