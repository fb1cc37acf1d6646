// The console session through the real router on loopback: a browser's WebSocket, the session,
// and a scripted controller on 127.0.0.1. Console text in both directions, the UTF-8 framing of
// what the controller sends, control frames, the ends of a session, and the local-network rule.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <boost/json.hpp>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>

#include "access/accounts.h"
#include "common/base64.h"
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
const std::string kDisconnected = "websocket and telnet disconnected 127.0.0.1";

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

// A session on loopback may reach the controller at 127.0.0.1, whose login answers kPassword.
ConsoleSettings loopbackSettings(std::uint16_t telnetPort) {
    ConsoleSettings settings;
    settings.cliPassword = kPassword;
    settings.allowed = [](const boost::asio::ip::address_v4&,
                          const boost::asio::ip::address&) -> std::optional<std::string> {
        return std::nullopt;
    };
    settings.telnetPort = telnetPort;
    return settings;
}

// Text frames until their payloads hold `size` bytes in all.
std::vector<std::string> textFrames(WsTestClient& browser, std::size_t size) {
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

class ConsoleSessionTest : public ::testing::Test {
  protected:
    // Plays the controller's login for the browser's session, after which it relays.
    void logIn(const WsTestClient& browser) {
        EXPECT_EQ(browser.status(), "HTTP/1.1 101 Switching Protocols");
        playLogin(controller_, kPassword);
    }

    // The sends recorded once they hold `size` bytes in all: the service's thread records a send
    // just after it returns, so the controller may hold the bytes a moment before the record
    // does.
    static std::vector<std::string> recordedSends(const test::SendRecorder& recorder,
                                                  std::size_t size) {
        for (int i = 0; i < 500; ++i) {
            const auto sends = recorder.sends();
            std::size_t total = 0;
            for (const std::string& send : sends) total += send.size();
            if (total >= size) return sends;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return recorder.sends();
    }

    CapturedLog log_;
    FakeController controller_;
    LoopbackServer server_{Settings{}, loopbackSettings(controller_.port())};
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
        const auto writes = recordedSends(recorder, message.size());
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

// Browser frames that have arrived together may share a telnet write, but a long message among
// them still reaches the controller at most 1024 bytes of it per write, in order.
TEST_F(ConsoleSessionTest, AMessageAmongOthersIsWrittenAtMost1024BytesOfItAtATime) {
    WsTestClient browser(server_.port(), "/K1/?ip=127.0.0.1");
    logIn(browser);
    log_.waitForCount(4);

    const std::string longMessage(3000, 'L');
    std::string typed, burst;
    for (int i = 0; i < 30; ++i) {
        const std::string command = i == 15 ? longMessage : "show vlan " + std::to_string(i) + "\r";
        typed += command;
        burst += WsTestClient::encode(i % 2 ? WsTestClient::kText : WsTestClient::kBinary, command);
    }
    test::SendRecorder recorder(controller_.port());
    browser.sendRaw(burst);
    EXPECT_EQ(controller_.receive(typed.size()), typed);
    std::string joined;
    for (const std::string& write : recordedSends(recorder, typed.size())) {
        EXPECT_LE(std::count(write.begin(), write.end(), 'L'), 1024);
        joined += write;
    }
    EXPECT_EQ(joined, typed);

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

// A folder of the test's own for session records, removed with its files.
class RecordFolder {
  public:
    RecordFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "velmo-records-XXXXXX");
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~RecordFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    RecordFolder(const RecordFolder&) = delete;
    RecordFolder& operator=(const RecordFolder&) = delete;

    const std::string& path() const { return path_; }
    std::vector<std::filesystem::path> files() const {
        std::vector<std::filesystem::path> found;
        for (const auto& entry : std::filesystem::directory_iterator(path_)) {
            found.push_back(entry.path());
        }
        return found;
    }

  private:
    std::string path_;
};

// The record's lines, each read as asciicast v2: the header as "title TITLE size WxH", each event
// as its kind, a blank and its text ("o \r\nSwitch#"). The events' times must be seconds to the
// microsecond, in order.
std::vector<std::string> castLines(const std::string& text) {
    namespace json = boost::json;
    std::istringstream in(text);
    std::vector<std::string> lines;
    double last = 0;
    for (std::string line; std::getline(in, line);) {
        const json::value value = json::parse(line);
        if (value.is_object()) {
            const json::object& header = value.as_object();
            EXPECT_EQ(header.at("version").as_int64(), 2);
            EXPECT_GT(header.at("timestamp").as_int64(), 1'700'000'000);
            lines.push_back("title " + std::string(header.at("title").as_string()) + " size " +
                            std::to_string(header.at("width").as_int64()) + "x" +
                            std::to_string(header.at("height").as_int64()));
            continue;
        }
        EXPECT_THAT(line, ::testing::MatchesRegex("\\[[0-9]+\\.[0-9]{6}, \"[oim]\", .*\\]"));
        const json::array& event = value.as_array();
        EXPECT_GE(event.at(0).as_double(), last);
        last = event.at(0).as_double();
        lines.push_back(std::string(event.at(1).as_string()) + " " +
                        std::string(event.at(2).as_string()));
    }
    return lines;
}

std::string fileText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> recordLines(const std::filesystem::path& file) {
    return castLines(fileText(file));
}

// A recorded session writes one file of its own, readable by the service's user only: what the
// browser typed and the console text it was shown after the login, one event per chunk, at the
// terminal size the page reported, and how the session ended. The login dialogue, and the
// password it writes, are not in it.
TEST(ConsoleSessionRecord, HoldsWhatWasRelayedButNotTheLogin) {
    CapturedLog log;
    FakeController controller;
    RecordFolder folder;
    ConsoleSettings settings = loopbackSettings(controller.port());
    settings.openRecord = recordsIn(folder.path());
    LoopbackServer server(Settings{}, settings);

    WsTestClient browser(server.port(), "/K1/?ip=127.0.0.1&cols=132&rows=43");
    EXPECT_EQ(browser.status(), "HTTP/1.1 101 Switching Protocols");
    playLogin(controller, kPassword);
    controller.send("\r\nSwitch#");
    EXPECT_THAT(textFrames(browser, 9), ElementsAre("\r\nSwitch#"));
    browser.send(WsTestClient::kText, "show version\r");
    EXPECT_EQ(controller.receive(13), "show version\r");
    controller.send("\r\nK1 \x1b[1mv2.1\x1b[0m\r\nSwitch#");
    EXPECT_THAT(textFrames(browser, 26), ElementsAre("\r\nK1 \x1b[1mv2.1\x1b[0m\r\nSwitch#"));
    browser.send(WsTestClient::kClose, "\x03\xE8");
    EXPECT_EQ(browser.readAll(), kCloseNormal);
    EXPECT_THAT(log.waitForCount(6), ::testing::Contains(kDisconnected));

    const auto files = folder.files();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_THAT(
        files[0].filename().string(),
        ::testing::MatchesRegex("[0-9]{8}-[0-9]{6}-127\\.0\\.0\\.1-from-127\\.0\\.0\\.1\\.cast"));
    struct stat status {};
    ASSERT_EQ(::stat(files[0].c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_THAT(recordLines(files[0]),
                ElementsAre("title 127.0.0.1 from 127.0.0.1 size 132x43", "o \r\nSwitch#",
                            "i show version\r", "o \r\nK1 \x1b[1mv2.1\x1b[0m\r\nSwitch#",
                            "m websocket and telnet disconnected"));
    EXPECT_THAT(fileText(files[0]), Not(HasSubstr(kPassword)));
}

// Accounts in which each user's password is their name backwards ("alice": "ecila").
AccessSettings accountsOf(Users users) {
    AccessSettings access;
    access.accounts = std::make_shared<AccountGate>(std::make_unique<Accounts>(
        std::move(users),
        [](std::string_view password, std::string_view stored) { return password == stored; }));
    return access;
}

std::string basicHeader(const std::string& user, const std::string& password) {
    const std::string credentials = user + ":" + password;
    return "Authorization: Basic " +
           base64Encode(
               {reinterpret_cast<const unsigned char*>(credentials.data()), credentials.size()}) +
           "\r\n";
}

// Behind the account gate, a session is its proved user's: the log line that opens it and its
// record name the user the request's credentials proved.
TEST(ConsoleSessionRecord, NamesTheUserTheGateProved) {
    CapturedLog log;
    FakeController controller;
    RecordFolder folder;
    ConsoleSettings settings = loopbackSettings(controller.port());
    settings.openRecord = recordsIn(folder.path());
    LoopbackServer server(Settings{}, settings, LoopbackServer::noInterfaces,
                          accountsOf({{"alice", {"s3cret"}}}));

    WsTestClient browser(server.port(), "/K1/?ip=127.0.0.1", basicHeader("alice", "s3cret"));
    EXPECT_EQ(browser.status(), "HTTP/1.1 101 Switching Protocols");
    playLogin(controller, kPassword);
    controller.send("\r\nSwitch#");
    EXPECT_THAT(textFrames(browser, 9), ElementsAre("\r\nSwitch#"));
    browser.send(WsTestClient::kClose, "\x03\xE8");
    EXPECT_EQ(browser.readAll(), kCloseNormal);
    const auto messages = log.waitForCount(6);
    EXPECT_THAT(messages, ::testing::Contains("console session of alice from 127.0.0.1"));
    EXPECT_THAT(messages, ::testing::Contains(kDisconnected));

    const auto files = folder.files();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_THAT(recordLines(files[0]),
                ::testing::Contains("title 127.0.0.1 from 127.0.0.1 by alice size 80x24"));
}

// Only an operator opens a console: any other user gets 403 and one log line, and the
// controller is never reached; pages and files stay open to every user.
TEST(ConsoleSessionRoles, OnlyAnOperatorOpensAConsole) {
    const struct {
        const char* user;
        Roles roles;
        bool opens;
    } cases[] = {
        {"oper", Role::kOperator, true},
        {"both", Roles(Role::kOperator) | Role::kAuditor, true},
        {"audit", Role::kAuditor, false},
    };
    Users users;
    for (const auto& c : cases) users[c.user] = {"pw", c.roles};
    FakeController controller;
    LoopbackServer server(Settings{}, loopbackSettings(controller.port()),
                          LoopbackServer::noInterfaces, accountsOf(users));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user);
        CapturedLog log;
        WsTestClient browser(server.port(), "/K1/?ip=127.0.0.1", basicHeader(c.user, "pw"));
        if (c.opens) {
            EXPECT_EQ(browser.status(), "HTTP/1.1 101 Switching Protocols");
            playLogin(controller, kPassword);
            browser.send(WsTestClient::kClose, "\x03\xE8");
            EXPECT_EQ(browser.readAll(), kCloseNormal);
            EXPECT_THAT(log.waitForCount(3), ::testing::Contains(kDisconnected));
            continue;
        }
        EXPECT_EQ(browser.status(), "HTTP/1.1 403 Forbidden");
        EXPECT_THAT(log.waitForCount(1),
                    ElementsAre(std::string("forbidden: ") + c.user + " from 127.0.0.1: /K1/"));
        EXPECT_FALSE(controller.accept(300ms)) << "no telnet connection for a forbidden console";
        test::RawClient page(server.port());
        page.send("GET /embed/frontPage.css HTTP/1.1\r\nHost: h\r\n" + basicHeader(c.user, "pw") +
                  "\r\n");
        EXPECT_THAT(page.readResponse(), ::testing::StartsWith("HTTP/1.1 200 OK\r\n"));
    }
}

// The record's last line gives the reason the log gives for the session's end.
TEST(ConsoleSessionRecord, EndsWithTheReasonTheLogGives) {
    struct Case {
        const char* name;
        bool controllerCloses;  // else it leaves the browser's input unanswered
        std::string logLine;
        std::string endLine;
    };
    const Case cases[] = {
        {"the controller closes", true, kDisconnected, "m websocket and telnet disconnected"},
        {"no answer within 5 seconds", false, "telnet timeout 127.0.0.1", "m telnet timeout"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CapturedLog log;
        FakeController controller;
        RecordFolder folder;
        ConsoleSettings settings = loopbackSettings(controller.port());
        settings.openRecord = recordsIn(folder.path());
        LoopbackServer server(Settings{}, settings);

        WsTestClient browser(server.port(), "/K1/?ip=127.0.0.1");
        EXPECT_EQ(browser.status(), "HTTP/1.1 101 Switching Protocols");
        playLogin(controller, kPassword);
        browser.send(WsTestClient::kText, "reload\r");
        EXPECT_EQ(controller.receive(7), "reload\r");
        if (c.controllerCloses) controller.close();
        // The session has logged its end by the time it closes the WebSocket.
        EXPECT_EQ(browser.readAll(), kCloseNormal);
        EXPECT_THAT(log.messages(), ::testing::Contains(c.logLine));
        const auto files = folder.files();
        ASSERT_EQ(files.size(), 1u);
        EXPECT_THAT(recordLines(files[0]),
                    ElementsAre(HasSubstr("title"), "i reload\r", c.endLine));
    }
}

// Only a session that reached its controller is recorded: a refused one leaves no file.
TEST(ConsoleSessionRecord, NoFileForASessionThatNeverConnected) {
    CapturedLog log;
    FakeController controller;
    RecordFolder folder;
    ConsoleSettings settings = loopbackSettings(controller.port());
    settings.allowed = [](const boost::asio::ip::address_v4&,
                          const boost::asio::ip::address&) -> std::optional<std::string> {
        return "is not on a local network";
    };
    settings.openRecord = recordsIn(folder.path());
    LoopbackServer server(Settings{}, settings);

    WsTestClient browser(server.port(), "/K1/?ip=127.0.0.1");
    EXPECT_EQ(browser.readAll(), kCloseNormal);
    EXPECT_EQ(log.waitForCount(3).size(), 3u);
    EXPECT_THAT(folder.files(), ::testing::IsEmpty());
}

// A record that cannot be written (a full disk) is given up with one log line, and the session
// it records goes on as if it had none.
TEST(ConsoleSessionRecord, AFailingRecordIsDroppedAndTheSessionGoesOn) {
    CapturedLog log;
    FakeController controller;
    ConsoleSettings settings = loopbackSettings(controller.port());
    settings.openRecord = [](const SessionStart& start) {
        return std::make_unique<SessionRecord>(
            "/dev/full", RecordFile(::open("/dev/full", O_WRONLY | O_CLOEXEC)), start);
    };
    LoopbackServer server(Settings{}, settings);

    WsTestClient browser(server.port(), "/K1/?ip=127.0.0.1");
    EXPECT_EQ(browser.status(), "HTTP/1.1 101 Switching Protocols");
    playLogin(controller, kPassword);
    for (int i = 0; i < 3; ++i) {
        browser.send(WsTestClient::kText, "show clock\r");
        EXPECT_EQ(controller.receive(11), "show clock\r");
        controller.send("\r\n12:00\r\nSwitch#");
        EXPECT_THAT(textFrames(browser, 16), ElementsAre("\r\n12:00\r\nSwitch#"));
    }
    controller.close();
    EXPECT_EQ(browser.readAll(), kCloseNormal);

    const auto messages = log.waitForCount(7);
    EXPECT_THAT(messages, ::testing::Contains(kDisconnected));
    EXPECT_EQ(
        std::count_if(messages.begin(), messages.end(),
                      [](const std::string& line) { return line.starts_with("session record "); }),
        1);
    EXPECT_THAT(
        messages,
        ::testing::Contains("session record /dev/full: No space left on device; recording stops"));
}

// Records of sessions that start in the same second with the same pair get names of their own,
// and whatever is already there under a record's name is never written to or followed: a file,
// a symbolic link planted to a file elsewhere, a link that points nowhere yet.
TEST(ConsoleSessionRecord, NeverSharesOverwritesOrFollowsAFile) {
    RecordFolder folder;
    RecordFolder elsewhere;
    const SessionStart start{RecordClock::now(), "192.0.2.10", "192.0.2.50", std::nullopt, {}};
    const auto path = [&](unsigned attempt) {
        return std::filesystem::path(folder.path()) /
               recordFileName(start.when, start.controller, start.client, attempt);
    };
    const std::filesystem::path target = std::filesystem::path(elsewhere.path()) / "target";
    const std::filesystem::path absent = std::filesystem::path(elsewhere.path()) / "absent";
    std::ofstream(path(1)) << "kept\n";
    std::ofstream(target) << "target\n";
    std::filesystem::create_symlink(target, path(2));
    std::filesystem::create_symlink(absent, path(3));
    const RecordOpener open = recordsIn(folder.path());
    const auto first = open(start);
    const auto second = open(start);
    ASSERT_TRUE(first && second);
    first->end("first");
    second->end("second");
    EXPECT_EQ(fileText(path(1)), "kept\n");
    EXPECT_EQ(fileText(target), "target\n");
    EXPECT_FALSE(std::filesystem::exists(absent));
    EXPECT_THAT(recordLines(path(4)), ElementsAre(HasSubstr("title"), "m first"));
    EXPECT_THAT(recordLines(path(5)), ElementsAre(HasSubstr("title"), "m second"));
}

// Under a cap of 1 MB, records of 400 KB each: the folder's records never pass the cap, the
// oldest go first, and a record that reaches half the cap is cut with a marker that says so.
TEST(ConsoleSessionRecord, TheCapDeletesTheOldestAndCutsAnOversizedRecord) {
    CapturedLog log;
    RecordFolder folder;
    const std::uint64_t cap = 1u << 20;
    const RecordOpener open = recordsIn(folder.path(), cap);
    const auto folderBytes = [&] {
        std::uintmax_t total = 0;
        for (const auto& file : folder.files()) total += std::filesystem::file_size(file);
        return total;
    };
    const std::string piece(1000, 'x');
    const auto base = RecordClock::now();
    std::vector<std::string> names;
    const auto left = [&] {
        std::vector<std::string> found;
        for (const auto& file : folder.files()) found.push_back(file.filename().string());
        std::sort(found.begin(), found.end());
        return found;
    };
    for (int i = 0; i < 6; ++i) {
        const SessionStart start{
            base + std::chrono::seconds(i), "192.0.2.10", "192.0.2.50", std::nullopt, {}};
        names.push_back(recordFileName(start.when, start.controller, start.client, 1));
        const auto record = open(start);
        ASSERT_TRUE(record);
        // Records of about 400 KB; the last one goes on past half the cap.
        const int pieces = i == 5 ? 700 : 400;
        for (int k = 0; k < pieces; ++k) {
            record->consoleText(piece);
            ASSERT_LE(folderBytes(), cap);
        }
        record->end("websocket and telnet disconnected");
        ASSERT_LE(folderBytes(), cap);
        // Two records of 400 KB fit: each new one took the oldest away.
        if (i >= 2 && i <= 4) {
            EXPECT_THAT(left(), ElementsAre(names[i - 1], names[i]));
        }
    }
    // The oversized one was cut just below half the cap; with it, the newest of the others.
    EXPECT_THAT(left(), ElementsAre(names[4], names[5]));
    const auto cut = recordLines(std::filesystem::path(folder.path()) / names[5]);
    EXPECT_EQ(cut.back(), "m record cut: it reached half of the records' size cap");
    EXPECT_GT(cut.size(), 500u);
    EXPECT_LE(std::filesystem::file_size(std::filesystem::path(folder.path()) / names[5]), cap / 2);
    EXPECT_THAT(log.messages(), ::testing::Contains(HasSubstr(
                                    "record cut: it reached half of the records' size cap; "
                                    "recording stops")));
}

// The check at start: a folder where a file can be created and removed passes and is left as
// it was; anything else says why.
TEST(ConsoleSessionRecord, FolderCheck) {
    RecordFolder folder;
    const std::string aFile = folder.path() + "/a-file";
    std::ofstream(aFile) << "";
    EXPECT_EQ(recordFolderProblem(folder.path()), std::nullopt);
    EXPECT_EQ(recordFolderProblem(folder.path() + "/"), std::nullopt);
    EXPECT_EQ(folder.files(), std::vector<std::filesystem::path>{aFile});
    EXPECT_EQ(recordFolderProblem(folder.path() + "/missing"), "No such file or directory");
    EXPECT_EQ(recordFolderProblem(aFile), "Not a directory");
}

// A folder that its group or others may write in is refused, sticky bit or not, before anything
// is written there; read and search by others are no reason to refuse it.
TEST(ConsoleSessionRecord, FolderOthersMayWriteInIsRefused) {
    struct Case {
        ::mode_t mode;
        bool refused;
    };
    const Case cases[] = {
        {0700, false}, {0755, false}, {0750, false}, {01755, false}, {0777, true},
        {01777, true}, {0770, true},  {0720, true},  {0702, true},   {01733, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        RecordFolder folder;
        ASSERT_EQ(::chmod(folder.path().c_str(), c.mode), 0);
        const auto problem = recordFolderProblem(folder.path());
        if (c.refused) {
            char mode[8];
            std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(c.mode));
            EXPECT_EQ(problem, "group or others may write in it (mode " + std::string(mode) +
                                   "), so they could replace or remove records; fix with chmod "
                                   "go-w " +
                                   folder.path());
        } else {
            EXPECT_EQ(problem, std::nullopt);
        }
        EXPECT_THAT(folder.files(), ::testing::IsEmpty());
    }
}

// A watcher of a running session: the record's lines as the watch socket sends them.
class Watcher {
  public:
    Watcher(std::uint16_t port, const std::string& record, const std::string& user)
        : client_(port, "/records/watch/" + record, basicHeader(user, "pw")) {}

    std::string status() const { return client_.status(); }
    WsTestClient& client() { return client_; }

    // The lines (as castLines gives them) until `count` of them have come.
    std::vector<std::string> lines(std::size_t count) {
        while (castLines(text_).size() < count) {
            const auto frame = client_.readFrame();
            if (!frame || frame->opcode != WsTestClient::kText) break;
            text_ += frame->payload;
        }
        return castLines(text_);
    }

  private:
    WsTestClient client_;
    std::string text_;
};

// A running console session of the operator "oper", with records on and the auditor "carol" (both
// with password "pw"): its page has been shown "\r\nSwitch#" after the login.
class WatchedSession : public ::testing::Test {
  protected:
    void SetUp() override {
        settings_.running = running_;
        settings_.openRecord = recordsIn(folder_.path(), std::nullopt, running_);
        Users users;
        users["oper"] = {"pw", Role::kOperator};
        users["carol"] = {"pw", Role::kAuditor};
        server_ = std::make_unique<LoopbackServer>(
            Settings{}, settings_, LoopbackServer::noInterfaces, accountsOf(users),
            RecordsSettings{folder_.path(), [running = running_] { return running->names(); }});
        browser_.emplace(server_->port(), "/K1/?ip=127.0.0.1", basicHeader("oper", "pw"));
        ASSERT_EQ(browser_->status(), "HTTP/1.1 101 Switching Protocols");
        playLogin(controller_, kPassword);
        controller_.send("\r\nSwitch#");
        EXPECT_THAT(textFrames(*browser_, 9), ElementsAre("\r\nSwitch#"));
        const auto names = running_->names();
        ASSERT_EQ(names.size(), 1u);
        record_ = *names.begin();
    }

    CapturedLog log_;
    FakeController controller_;
    RecordFolder folder_;
    std::shared_ptr<RunningRecords> running_ = std::make_shared<RunningRecords>();
    ConsoleSettings settings_ = loopbackSettings(controller_.port());
    std::unique_ptr<LoopbackServer> server_;
    std::optional<WsTestClient> browser_;
    std::string record_;  // the running session's record
};

// An auditor watches a running session: first what its record holds, then each line as it is
// recorded, until the session's end; the technician's page is told who watches; what the
// watcher sends never reaches the controller.
TEST_F(WatchedSession, AnAuditorSeesTheSessionLiveAndCannotType) {
    WsTestClient& browser = *browser_;
    // An operator may not watch.
    EXPECT_EQ(Watcher(server_->port(), record_, "oper").status(), "HTTP/1.1 403 Forbidden");

    Watcher watcher(server_->port(), record_, "carol");
    ASSERT_EQ(watcher.status(), "HTTP/1.1 101 Switching Protocols");
    EXPECT_THAT(watcher.lines(2),
                ElementsAre("title 127.0.0.1 from 127.0.0.1 by oper size 80x24", "o \r\nSwitch#"));
    const auto notice = browser.readFrame();
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->opcode, WsTestClient::kBinary);
    EXPECT_EQ(notice->payload, R"({"watchers":["carol"]})");

    watcher.client().send(WsTestClient::kText, "reload\r");
    browser.send(WsTestClient::kText, "show\r");
    EXPECT_EQ(controller_.receive(5), "show\r");
    controller_.send("\r\nok\r\nSwitch#");
    EXPECT_THAT(watcher.lines(4),
                ElementsAre(::testing::_, ::testing::_, "i show\r", "o \r\nok\r\nSwitch#"));
    EXPECT_THAT(textFrames(browser, 13), ElementsAre("\r\nok\r\nSwitch#"));

    browser.send(WsTestClient::kClose, "\x03\xE8");
    EXPECT_THAT(watcher.lines(5).back(), "m websocket and telnet disconnected");
    EXPECT_EQ(watcher.client().readAll(), kCloseNormal);
    EXPECT_EQ(controller_.receivePending(), "") << "the watcher's text reached the controller";
    EXPECT_THAT(
        log_.waitForCount(8),
        ::testing::Contains("carol watches the console of oper at 127.0.0.1 from 127.0.0.1"));
    EXPECT_TRUE(running_->names().empty());

    // A record that is not running: one note, and the close.
    Watcher late(server_->port(), record_, "carol");
    ASSERT_EQ(late.status(), "HTTP/1.1 101 Switching Protocols");
    EXPECT_THAT(late.lines(1), ElementsAre("m this session is not running"));
}

// The server may go while a session runs and an auditor watches it (the service stopping): the
// watch, which runs on a loop of its own, and the connection it was handed go with it, and the
// session's record is let go.
TEST_F(WatchedSession, TheServerMayGoWhileAWatcherWatches) {
    Watcher watcher(server_->port(), record_, "carol");
    ASSERT_EQ(watcher.status(), "HTTP/1.1 101 Switching Protocols");
    EXPECT_THAT(watcher.lines(2), ElementsAre(::testing::_, "o \r\nSwitch#"));
    controller_.send("\r\nok\r\nSwitch#");
    EXPECT_THAT(watcher.lines(3).back(), "o \r\nok\r\nSwitch#");

    server_.reset();
    EXPECT_TRUE(running_->names().empty());
    EXPECT_EQ(watcher.client().readAll(), "");
}

}  // namespace
}  // namespace velmo
