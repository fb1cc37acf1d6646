// The console session through the real router on loopback: a browser's WebSocket, the session,
// and a scripted controller on 127.0.0.1. Console text in both directions, the UTF-8 framing of
// what the controller sends, control frames, the ends of a session, and the local-network rule.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "console/fake_controller.h"
#include "console/send_recorder.h"
#include "console/ws_test_client.h"

namespace velmo {
namespace {

using namespace std::chrono_literals;
using test::CapturedLog;
using test::FakeController;
using test::LoopbackServer;
using test::playLogin;
using test::WsTestClient;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string kPassword = "ABC!1234";
const std::string kCloseNormal("\x88\x02\x03\xE8", 4);

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no cut character.
bool isValidUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80   ? 1
                                   : lead < 0xC2 ? 0
                                   : lead < 0xE0 ? 2
                                   : lead < 0xF0 ? 3
                                   : lead < 0xF5 ? 4
                                                 : 0;
        if (length == 0 || i + length > text.size()) return false;
        std::uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        const std::uint32_t lowest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < lowest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

class ConsoleSessionTest : public ::testing::Test {
  protected:
    static ConsoleSettings consoleSettings(std::uint16_t telnetPort) {
        ConsoleSettings settings;
        settings.cliPassword = kPassword;
        settings.allowed = [](const boost::asio::ip::address_v4&) { return true; };
        settings.telnetPort = telnetPort;
        return settings;
    }

    // Plays the controller's login for the browser's session, after which it relays.
    void logIn(const WsTestClient& browser) {
        EXPECT_EQ(browser.status(), "HTTP/1.1 101 Switching Protocols");
        playLogin(controller_, kPassword);
    }

    // Text frames until their payloads hold `size` bytes in all.
    static std::vector<std::string> textFrames(WsTestClient& browser, std::size_t size) {
        std::vector<std::string> payloads;
        std::size_t received = 0;
        while (received < size) {
            const auto frame = browser.readFrame();
            if (!frame) break;
            EXPECT_EQ(frame->opcode, WsTestClient::kText);
            EXPECT_TRUE(frame->fin);
            EXPECT_FALSE(frame->masked);
            payloads.push_back(frame->payload);
            received += frame->payload.size();
        }
        return payloads;
    }

    CapturedLog log_;
    FakeController controller_;
    LoopbackServer server_{Settings{}, consoleSettings(controller_.port())};
};

TEST_F(ConsoleSessionTest, RelaysBothWaysUntilTheBrowserCloses) {
    WsTestClient browser(server_.port(), "/K1/?ip=127.0.0.1");
    logIn(browser);
    EXPECT_THAT(log_.waitForCount(4), ElementsAre("websocket connected", "Queried IP is: 127.0.0.1",
                                                  "Telnet logged in", "MCU Login ok"));

    // Console text without browser input, then an exchange.
    controller_.send("\r\nSwitch#");
    EXPECT_THAT(textFrames(browser, 9), ElementsAre("\r\nSwitch#"));
    browser.send(WsTestClient::kText, "show version\r");
    EXPECT_EQ(controller_.receive(13), "show version\r");
    controller_.send("\r\nshow version: done\r\nSwitch#");
    EXPECT_THAT(textFrames(browser, 29), ElementsAre("\r\nshow version: done\r\nSwitch#"));

    // A long message goes out in writes of at most 1024 bytes, unchanged and in order.
    std::string message;
    while (message.size() < 3000) message += "line " + std::to_string(message.size()) + "\r";
    message.resize(3000);
    {
        test::SendRecorder recorder(controller_.port());
        browser.send(WsTestClient::kBinary, message);
        EXPECT_EQ(controller_.receive(message.size()), message);
        // The service's thread records a send just after it returns, so the controller may hold
        // the bytes a moment before the record does.
        const auto recordedBytes = [&recorder] {
            std::size_t total = 0;
            for (const std::string& write : recorder.sends()) total += write.size();
            return total;
        };
        for (int i = 0; i < 500 && recordedBytes() < message.size(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const auto writes = recorder.sends();
        EXPECT_GE(writes.size(), 3u);
        std::string joined;
        for (const std::string& write : writes) {
            EXPECT_LE(write.size(), 1024u);
            joined += write;
        }
        EXPECT_EQ(joined, message);
    }
    controller_.send("\r\nSwitch#");
    EXPECT_THAT(textFrames(browser, 9), ElementsAre("\r\nSwitch#"));

    // A ping is answered in the WebSocket and reaches nobody else.
    browser.send(WsTestClient::kPing, "are you there?");
    const auto pong = browser.readFrame();
    ASSERT_TRUE(pong.has_value());
    EXPECT_EQ(pong->opcode, WsTestClient::kPong);
    EXPECT_EQ(pong->payload, "are you there?");
    EXPECT_EQ(controller_.receivePending(), "");

    // The browser closes: the telnet connection ends before the close frame comes.
    browser.send(WsTestClient::kClose, "\x03\xE8");
    EXPECT_EQ(browser.readAll(), kCloseNormal);
    EXPECT_TRUE(controller_.closedByPeer(0ms)) << "telnet still open after the close frame";
    const auto messages = log_.waitForCount(6);
    ASSERT_GE(messages.size(), 6u);
    EXPECT_THAT(std::vector(messages.begin() + 4, messages.begin() + 6),
                ElementsAre("EOF", "websocket and telnet disconnected 127.0.0.1"));
    for (const std::string& line : messages) EXPECT_THAT(line, Not(HasSubstr(kPassword)));
}

// Traffic that comes in bursts is relayed as if it had come piece by piece: a controller's text
// as frames of its 1024-byte reads, a browser's frames that arrive together each on its own,
// with a ping among them answered.
TEST_F(ConsoleSessionTest, BurstsAreRelayedPieceByPiece) {
    WsTestClient browser(server_.port(), "/K1/?ip=127.0.0.1");
    logIn(browser);
    log_.waitForCount(4);

    std::string listing;
    while (listing.size() < 5000) listing += "interface " + std::to_string(listing.size()) + "\r\n";
    listing.resize(5000);
    controller_.send(listing);
    const auto frames = textFrames(browser, listing.size());
    std::vector<std::size_t> sizes;
    std::string joined;
    for (const std::string& frame : frames) {
        sizes.push_back(frame.size());
        joined += frame;
    }
    EXPECT_THAT(sizes, ElementsAre(1024, 1024, 1024, 1024, 904));
    EXPECT_EQ(joined, listing);

    std::string typed, burst;
    for (int i = 0; i < 40; ++i) {
        const std::string command = "show port " + std::to_string(i) + "\r";
        typed += command;
        burst += WsTestClient::encode(i % 2 ? WsTestClient::kText : WsTestClient::kBinary, command);
        if (i == 20) burst += WsTestClient::encode(WsTestClient::kPing, "in the middle");
    }
    browser.sendRaw(burst);
    EXPECT_EQ(controller_.receive(typed.size()), typed);
    const auto pong = browser.readFrame();
    ASSERT_TRUE(pong.has_value());
    EXPECT_EQ(pong->opcode, WsTestClient::kPong);
    EXPECT_EQ(pong->payload, "in the middle");
    EXPECT_EQ(controller_.receivePending(), "");

    browser.send(WsTestClient::kClose, "\x03\xE8");
    EXPECT_EQ(browser.readAll(), kCloseNormal);
}

// Each direction is held back only by its own peer: while the browser reads nothing and the
// controller floods, the browser's close frame still ends the session at once, and the
// controller's connection with it.
TEST_F(ConsoleSessionTest, BrowserCloseIsHeardWhileItsConsoleTextIsHeldBack) {
    WsTestClient browser(server_.port(), "/K1/?ip=127.0.0.1");
    logIn(browser);
    log_.waitForCount(4);

    std::atomic<std::size_t> sent{0};
    std::thread flood([this, &sent] {
        const std::string block(64 * 1024, 'f');
        try {
            for (;;) {
                controller_.send(block);
                sent += block.size();
            }
        } catch (const boost::system::system_error&) {
            // the service has closed the connection
        }
    });
    // Held back: the controller's sends no longer go through.
    for (std::size_t seen = ~std::size_t{0}; seen != sent;) {
        seen = sent;
        std::this_thread::sleep_for(300ms);
    }
    browser.send(WsTestClient::kClose, "\x03\xE8");
    const auto messages = log_.waitForCount(6);
    if (messages.size() < 6) controller_.close();  // the session is stuck: free the flood
    flood.join();
    ASSERT_GE(messages.size(), 6u);
    EXPECT_THAT(std::vector(messages.begin() + 4, messages.begin() + 6),
                ElementsAre("EOF", "websocket and telnet disconnected 127.0.0.1"));
}

// Every read of the controller becomes one text frame of valid UTF-8: a character cut by the
// end of a read waits for the next frame, and bytes that cannot be UTF-8 become U+FFFD.
TEST_F(ConsoleSessionTest, ConsoleTextReachesTheBrowserAsValidUtf8) {
    std::string cutByReads;  // 7-byte groups: the 1024-byte reads end inside a character
    for (int i = 0; i < 300; ++i) cutByReads += "\u20AC\U0001F600";
    struct Case {
        const char* name;
        std::string sent;
        std::string shown;
        std::size_t minFrames;
    };
    const Case cases[] = {
        {"characters cut by the reads", cutByReads, cutByReads, 3},
        {"a lead byte without its continuation", "a\xC3(b", "a\xEF\xBF\xBD(b", 1},
        {"a stray continuation byte", "\x80z", "\xEF\xBF\xBDz", 1},
        {"IAC IAC, the data byte 255", "x\xFF\xFFy", "x\xEF\xBF\xBDy", 1},
    };
    WsTestClient browser(server_.port(), "/K1/?ip=127.0.0.1");
    logIn(browser);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        controller_.send(c.sent);
        const auto frames = textFrames(browser, c.shown.size());
        std::string joined;
        for (const std::string& frame : frames) {
            EXPECT_TRUE(isValidUtf8(frame)) << ::testing::PrintToString(frame);
            joined += frame;
        }
        EXPECT_EQ(joined, c.shown);
        EXPECT_GE(frames.size(), c.minFrames);
    }
    controller_.close();
    EXPECT_EQ(browser.readAll(), kCloseNormal);
}

// The product's rule: a session reaches only addresses on the host's own networks, so a query
// cannot send the CLI password elsewhere. Loopback is none of them.
TEST(ConsoleSessionPolicy, AddressOffTheLocalNetworksIsNeverConnected) {
    CapturedLog log;
    FakeController controller;
    ConsoleSettings settings;
    settings.cliPassword = kPassword;
    settings.telnetPort = controller.port();
    LoopbackServer server(Settings{}, settings);

    WsTestClient browser(server.port(), "/K1/?ip=127.0.0.1");
    EXPECT_EQ(browser.status(), "HTTP/1.1 101 Switching Protocols");
    EXPECT_EQ(browser.readAll(), kCloseNormal);
    const auto messages = log.waitForCount(3);
    ASSERT_EQ(messages.size(), 3u) << ::testing::PrintToString(messages);
    EXPECT_EQ(messages[0], "websocket connected");
    EXPECT_EQ(messages[1], "Queried IP is: 127.0.0.1");
    EXPECT_THAT(messages[2], ::testing::StartsWith("telnet connection failed: "));
    EXPECT_THAT(messages[2], HasSubstr("127.0.0.1 is not on a local network"));
    EXPECT_FALSE(controller.accept(200ms));
}

}  // namespace
}  // namespace velmo
