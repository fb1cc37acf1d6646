/*
 * Turns the first bytes of a WebSocket frame into a header, judges that header against the message
 * sequence, and builds the headers and close frames to send. A header goes to the judge only after
 * a complete parse, since an unfinished one may be partly filled. Nothing is remembered here
 * between calls: the fragmentation flag and the payload offset belong to the caller.
 */
#include "websocket/ws_frame.h"

namespace velmo {

// Tests one bit, so the reserved opcodes 0xB to 0xF count as control too; the parser refuses those
// before it asks.
bool isWsControlOpcode(std::uint8_t opcode) {
    return (opcode & 0x8) != 0;
}

WsParse parseWsFrameHeader(std::span<const std::uint8_t> bytes, WsFrameHeader& header) {
    // Parsing starts afresh on each call, so after NeedMore the caller passes the same bytes again
    // with more behind them.
    if (bytes.size() < 2) return WsParse::NeedMore;
    const std::uint8_t b0 = bytes[0];
    const std::uint8_t b1 = bytes[1];
    header.fin = (b0 & 0x80) != 0;
    header.opcode = b0 & 0x0F;
    header.masked = (b1 & 0x80) != 0;
    if ((b0 & 0x70) != 0) return WsParse::ProtocolError;  // no extension was negotiated

    switch (header.opcode) {
        case 0x0:
        case 0x1:
        case 0x2:
        case 0x8:
        case 0x9:
        case 0xA:
            break;
        default:
            return WsParse::ProtocolError;
    }

    std::size_t pos = 2;
    std::uint64_t length = b1 & 0x7F;
    if (length == 126 || length == 127) {
        // With 126 and the bytes 01 00 the length is 256, and a masked header then takes 2 + 2 + 4
        // = 8 bytes.
        const std::size_t extra = length == 126 ? 2 : 8;
        if (bytes.size() < pos + extra) return WsParse::NeedMore;
        length = 0;
        for (std::size_t i = 0; i < extra; ++i) length = (length << 8) | bytes[pos + i];
        pos += extra;
        if (extra == 8 && (length >> 63) != 0) return WsParse::ProtocolError;
    }
    if (isWsControlOpcode(header.opcode) && (!header.fin || length > 125)) {
        return WsParse::ProtocolError;
    }
    // Without the mask bit, header.mask keeps whatever it held before.
    if (header.masked) {
        if (bytes.size() < pos + 4) return WsParse::NeedMore;
        for (std::size_t i = 0; i < 4; ++i) header.mask[i] = bytes[pos + i];
        pos += 4;
    }
    header.payloadLength = length;
    header.headerSize = pos;
    return WsParse::Complete;
}

WsFrameVerdict judgeWsClientFrame(const WsFrameHeader& header, WsMessageState& state) {
    if (!header.masked) return WsFrameVerdict::ProtocolError;
    switch (static_cast<WsOpcode>(header.opcode)) {
        case WsOpcode::Continuation:
            if (!state.fragmented) return WsFrameVerdict::ProtocolError;
            // A fragment with FIN clear keeps the message open for the next continuation; FIN set
            // ends it.
            state.fragmented = !header.fin;
            return WsFrameVerdict::Data;
        case WsOpcode::Text:
        case WsOpcode::Binary:
            if (state.fragmented) return WsFrameVerdict::ProtocolError;
            state.fragmented = !header.fin;
            return WsFrameVerdict::Data;
        case WsOpcode::Close:
        case WsOpcode::Ping:
        case WsOpcode::Pong:
            return WsFrameVerdict::Control;
    }
    return WsFrameVerdict::ProtocolError;  // reserved opcodes; the parser refuses them first
}

bool isValidWsCloseCode(std::uint16_t code) {
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) ||
           (code >= 3000 && code <= 4999);
}

bool isValidWsClosePayload(std::string_view payload) {
    if (payload.empty()) return true;
    if (payload.size() == 1) return false;
    // Going through uint8_t keeps a signed char from being sign-extended: 03 E8 must give 1000.
    const auto byte = [payload](std::size_t i) { return static_cast<std::uint8_t>(payload[i]); };
    return isValidWsCloseCode(static_cast<std::uint16_t>((byte(0) << 8) | byte(1)));
}

void unmaskWsPayload(std::span<char> data, const std::array<std::uint8_t, 4>& mask,
                     std::uint64_t offset) {
    for (std::size_t i = 0; i < data.size(); ++i) {
        // The offset lets a payload be unmasked in pieces: after 5 bytes the next piece starts at
        // mask[1].
        data[i] = static_cast<char>(static_cast<std::uint8_t>(data[i]) ^ mask[(offset + i) & 3]);
    }
}

std::string encodeWsFrameHeader(WsOpcode opcode, std::uint64_t length) {
    std::string out;
    out.push_back(static_cast<char>(0x80 | static_cast<std::uint8_t>(opcode)));
    // The second byte holds lengths up to 125 itself; 126 and 127 announce 2 or 8 length bytes. A
    // length of 300 gives 126, 0x01, 0x2C.
    if (length < 126) {
        out.push_back(static_cast<char>(length));
    } else if (length <= 0xFFFF) {
        out.push_back(static_cast<char>(126));
        out.push_back(static_cast<char>(length >> 8));
        out.push_back(static_cast<char>(length & 0xFF));
    } else {
        out.push_back(static_cast<char>(127));
        for (int shift = 56; shift >= 0; shift -= 8) {
            out.push_back(static_cast<char>((length >> shift) & 0xFF));
        }
    }
    return out;
}

std::string encodeWsCloseFrame(std::uint16_t status) {
    // The payload is the status alone, so 1000 goes out as 88 02 03 E8.
    std::string out = encodeWsFrameHeader(WsOpcode::Close, 2);
    out.push_back(static_cast<char>(status >> 8));
    out.push_back(static_cast<char>(status & 0xFF));
    return out;
}

}  // namespace velmo
