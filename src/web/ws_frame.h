// WebSocket frame headers (RFC 6455, section 5.2): parsing what a browser sends, encoding what
// the server sends. Bytes in, values out; no I/O.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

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

// XORs `data` with the mask, `offset` being the position of data[0] within the frame's payload.
void unmaskWsPayload(std::span<char> data, const std::array<std::uint8_t, 4>& mask,
                     std::uint64_t offset);

// The header of an unmasked, unfragmented frame (FIN set) with a payload of `length` bytes.
std::string encodeWsFrameHeader(WsOpcode opcode, std::uint64_t length);

// A whole close frame with a status code and no reason text.
std::string encodeWsCloseFrame(std::uint16_t status);

}  // namespace velmo
