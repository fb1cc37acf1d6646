// The WebSocket frame reader on a loopback connection: what readSome delivers from a browser's
// frames, and what it sends back, when a message sequence or a close frame breaks the protocol.
// The rules themselves are tested as tables in ws_frame_test.cpp; here they meet a socket, with
// the sequence kept from one read to the next.
#include "websocket/websocket_connection.h"

#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <chrono>
#include <string>
#include <vector>

#include "console/ws_test_client.h"

namespace velmo {
namespace {

namespace asio = boost::asio;
using test::RawClient;
using test::WsTestClient;

const std::string kCloseProtocolError("\x88\x02\x03\xEA", 4);
constexpr std::uint8_t kCont = 0x0, kText = WsTestClient::kText, kBinary = WsTestClient::kBinary,
                       kClose = WsTestClient::kClose, kPing = WsTestClient::kPing,
                       kPong = WsTestClient::kPong;

std::string frame(std::uint8_t opcode, std::string_view payload) {
    return WsTestClient::encode(opcode, payload);
}

// A frame with FIN clear: a fragment that more frames of the same message follow.
std::string fragment(std::uint8_t opcode, std::string_view payload) {
    std::string bytes = WsTestClient::encode(opcode, payload);
    bytes[0] = static_cast<char>(bytes[0] & 0x7F);
    return bytes;
}

std::string closeFrame(std::uint16_t code, std::string_view reason = "") {
    const char codeBytes[] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
    return frame(WsTestClient::kClose, std::string(codeBytes, 2) + std::string(reason));
}

struct Outcome {
    std::vector<std::string> chunks;  // what the reads delivered, in order
    boost::system::error_code end;    // the failed read's error
    std::string sent;                 // every byte the browser received
};

// The browser sends `bytes` at once; readSome (1024 bytes at most) runs until a read fails, and
// the connection is then dropped.
Outcome readFrames(const std::string& bytes) {
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
    RawClient browser(acceptor.local_endpoint().port());
    browser.send(bytes);
    Outcome outcome;
    bool ended = false;
    {
        WebSocketConnection ws(acceptor.accept(), "/");
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                std::string chunk;
                for (;;) {
                    auto [ec, n] = co_await ws.readSome(chunk, 1024);
                    if (ec) {
                        outcome.end = ec;
                        break;
                    }
                    EXPECT_EQ(n, chunk.size());
                    outcome.chunks.push_back(chunk);
                }
                ended = true;
            },
            asio::detached);
        io.run_for(std::chrono::seconds(5));
    }
    EXPECT_TRUE(ended) << "the reads did not end";
    outcome.sent = browser.readAll();
    return outcome;
}

TEST(WebSocketRead, ProtocolBreachesFailTheConnectionWith1002) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> chunks;
        std::string sent;
    };
    const Case cases[] = {
        {"fragments around a ping, then an empty close",
         fragment(kText, "show ") + frame(kPing, "p?") + fragment(kCont, "ver") +
             frame(kCont, "sion\r") + frame(kPong, "") + frame(kClose, ""),
         {"show ", "ver", "sion\r"},
         WsTestClient::encode(kPong, "p?", false)},
        {"close with a valid code and a reason",
         frame(kText, "a") + closeFrame(1000, "bye"),
         {"a"},
         ""},
        {"close with a code for applications, then more",
         closeFrame(4999) + frame(kText, "b"),
         {},
         ""},
        {"continuation with no message open",
         frame(kCont, "x") + frame(kText, "y"),
         {},
         kCloseProtocolError},
        {"text while a message is open",
         fragment(kText, "ab") + frame(kText, "cd"),
         {"ab"},
         kCloseProtocolError},
        {"binary while an empty fragment opened a message",
         fragment(kBinary, "") + frame(kBinary, "cd"),
         {},
         kCloseProtocolError},
        {"continuation after a whole message",
         frame(kText, "ab") + frame(kCont, "cd"),
         {"ab"},
         kCloseProtocolError},
        {"close with one byte", frame(kClose, "\x03"), {}, kCloseProtocolError},
        {"close with 1005", closeFrame(1005), {}, kCloseProtocolError},
        {"close with 2999 and a reason", closeFrame(2999, "bye"), {}, kCloseProtocolError},
        {"unmasked text", WsTestClient::encode(kText, "hi", false), {}, kCloseProtocolError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = readFrames(c.bytes);
        EXPECT_EQ(outcome.chunks, c.chunks);
        EXPECT_EQ(outcome.end, asio::error::eof);
        EXPECT_EQ(outcome.sent, c.sent);
    }
}

}  // namespace
}  // namespace velmo
