// WebSocket frames (RFC 6455, section 5): parsing the headers a browser sends and judging them
// against the message sequence, judging a close frame's payload, encoding what the server sends.
// Bytes in, values out; no I/O.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace velmo {

enum class WsOpcode : std::uint8_t {
    Continuation = 0x0,
    Text = 0x1,
    Binary = 0x2,
    Close = 0x8,
    Ping = 0x9,
    Pong = 0xA,
};

struct WsFrameHeader {
    bool fin = false;
    std::uint8_t opcode = 0;
    bool masked = false;
    std::array<std::uint8_t, 4> mask{};
    std::uint64_t payloadLength = 0;
    std::size_t headerSize = 0;  // bytes taken by the header itself
};

enum class WsParse { Complete, NeedMore, ProtocolError };

// Reads a frame header from the start of `bytes`. NeedMore: the header is not complete yet.
// ProtocolError: reserved bits or opcodes, a control frame that is fragmented or longer than
// 125 bytes, or a 64-bit length with its top bit set. Masking is reported, not judged.
WsParse parseWsFrameHeader(std::span<const std::uint8_t> bytes, WsFrameHeader& header);

bool isWsControlOpcode(std::uint8_t opcode);

// Where a browser's data frames stand: whether a fragmented message is open, i.e. its first frame
// (text or binary, FIN clear) has come and its last continuation frame (FIN set) has not. Control
// frames may come between the fragments and do not change it.
struct WsMessageState {
    bool fragmented = false;
};

enum class WsFrameVerdict {
    Data,           // payload to deliver (it may be empty)
    Control,        // close, ping or pong: handled by the reader, delivers nothing
    ProtocolError,  // the connection is to fail with status 1002
};

// Judges a header that parseWsFrameHeader completed, as the next frame a browser sent, and moves
// `state` past it. ProtocolError: an unmasked frame (clients mask every frame), a continuation
// frame with no message open, a text or binary frame while a message is open; `state` is then
// left as it was. Empty data frames count like any other.
WsFrameVerdict judgeWsClientFrame(const WsFrameHeader& header, WsMessageState& state);

// True for the close status codes a peer may send (RFC 6455, section 7.4): 1000-1003, 1007-1014
// and 3000-4999. The others are reserved, or name outcomes that are never sent (1005, 1006, 1015).
bool isValidWsCloseCode(std::uint16_t code);

// True when an unmasked close frame payload is acceptable: empty, or a valid code (big-endian)
// followed by any reason text; the text is not checked as UTF-8. One byte alone is not.
bool isValidWsClosePayload(std::string_view payload);

// XORs `data` with the mask, `offset` being the position of data[0] within the frame's payload.
void unmaskWsPayload(std::span<char> data, const std::array<std::uint8_t, 4>& mask,
                     std::uint64_t offset);

// The header of an unmasked, unfragmented frame (FIN set) with a payload of `length` bytes.
std::string encodeWsFrameHeader(WsOpcode opcode, std::uint64_t length);

// A whole close frame with a status code and no reason text.
std::string encodeWsCloseFrame(std::uint16_t status);

}  // namespace velmo
