// Test support: a browser's side of a console WebSocket on the loopback server, byte-exact: the
// opening handshake, masked frames out, whole frames in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/loopback_server.h"

namespace velmo::test {

class WsTestClient {
  public:
    enum Opcode : std::uint8_t {
        kText = 0x1,
        kBinary = 0x2,
        kClose = 0x8,
        kPing = 0x9,
        kPong = 0xA
    };

    struct Frame {
        std::uint8_t opcode = 0;
        bool fin = false;
        bool masked = false;
        std::string payload;
    };

    // Opens the WebSocket at `target` (path and query) with a valid handshake.
    // `extraHeaders`: whole header lines, each ending in CRLF (credentials, say).
    WsTestClient(std::uint16_t port, const std::string& target,
                 const std::string& extraHeaders = {})
        : client_(port) {
        const std::string host = "127.0.0.1:" + std::to_string(port);
        client_.send("GET " + target + " HTTP/1.1\r\n" + extraHeaders + "Host: " + host +
                     "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                     "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
                     "Origin: http://" +
                     host + "\r\n\r\n");
        std::size_t end;
        while ((end = pending_.find("\r\n\r\n")) == std::string::npos) {
            if (!readMore()) return;
        }
        status_ = pending_.substr(0, pending_.find("\r\n"));
        pending_.erase(0, end + 4);
    }

    const std::string& status() const { return status_; }

    // One frame with FIN set; browsers mask every frame.
    void send(std::uint8_t opcode, std::string_view payload, bool masked = true) {
        client_.send(encode(opcode, payload, masked));
    }

    // Bytes as they are, e.g. several frames in one write.
    void sendRaw(std::string_view bytes) { client_.send(bytes); }

    // The bytes of one frame with FIN set.
    static std::string encode(std::uint8_t opcode, std::string_view payload, bool masked = true) {
        std::string frame(1, static_cast<char>(0x80 | opcode));
        const char maskBit = masked ? '\x80' : '\0';
        if (payload.size() < 126) {
            frame += static_cast<char>(maskBit | static_cast<char>(payload.size()));
        } else if (payload.size() < 65536) {
            frame += static_cast<char>(maskBit | 126);
            for (int shift = 8; shift >= 0; shift -= 8)
                frame += static_cast<char>(payload.size() >> shift);
        } else {
            frame += static_cast<char>(maskBit | 127);
            for (int shift = 56; shift >= 0; shift -= 8)
                frame += static_cast<char>(payload.size() >> shift);
        }
        const char key[4] = {'\x37', '\xFA', '\x21', '\x3D'};
        if (masked) frame.append(key, 4);
        for (std::size_t i = 0; i < payload.size(); ++i) {
            frame += masked ? static_cast<char>(payload[i] ^ key[i % 4]) : payload[i];
        }
        return frame;
    }

    // The next whole frame; nullopt when the connection ends or 5 s pass first.
    std::optional<Frame> readFrame() {
        while (!complete()) {
            if (!readMore()) return std::nullopt;
        }
        const auto byte = [this](std::size_t i) { return static_cast<std::uint8_t>(pending_[i]); };
        Frame frame;
        frame.fin = (byte(0) & 0x80) != 0;
        frame.opcode = byte(0) & 0x0F;
        frame.masked = (byte(1) & 0x80) != 0;
        const auto [length, headerSize] = lengthAndHeader();
        frame.payload = pending_.substr(headerSize, length);
        pending_.erase(0, headerSize + length);
        return frame;
    }

    // Every byte received until the peer closes (or 5 s pass without data), frames not taken yet
    // included.
    std::string readAll() {
        std::string out = std::move(pending_);
        pending_.clear();
        return out + client_.readAll();
    }

  private:
    // (payload length, header size) of the frame at the front, once its header is complete.
    std::pair<std::uint64_t, std::size_t> lengthAndHeader() const {
        const auto byte = [this](std::size_t i) { return static_cast<std::uint8_t>(pending_[i]); };
        if (pending_.size() < 2) return {0, 0};
        std::size_t header = 2 + ((byte(1) & 0x80) ? 4 : 0);
        std::uint64_t length = byte(1) & 0x7F;
        const std::size_t extended = length == 126 ? 2 : length == 127 ? 8 : 0;
        if (pending_.size() < 2 + extended) return {0, 0};
        if (extended) length = 0;
        for (std::size_t i = 0; i < extended; ++i) length = (length << 8) | byte(2 + i);
        return {length, header + extended};
    }

    bool complete() const {
        const auto [length, header] = lengthAndHeader();
        return header != 0 && pending_.size() >= header + length;
    }

    bool readMore() {
        char buffer[65536];
        boost::system::error_code ec;
        const std::size_t n = client_.socket().read_some(boost::asio::buffer(buffer), ec);
        if (ec) return false;
        pending_.append(buffer, n);
        return true;
    }

    RawClient client_;
    std::string status_;
    std::string pending_;  // received, not yet taken as frames
};

}  // namespace velmo::test
