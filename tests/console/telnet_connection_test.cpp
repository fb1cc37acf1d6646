// tnCreate and tnReader against a scripted controller on loopback: the opening announcement as
// it is written, connects that fail or are refused, a whole login up to relaying, the end of the
// connection, and writes from several tasks on one connection.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <poll.h>

#include <boost/asio.hpp>
#include <thread>

#include "console/fake_controller.h"
#include "console/send_recorder.h"
#include "console/telnet_connection.h"
#include "console/tn_reader.h"

namespace velmo {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using test::CapturedLog;
using test::FakeController;
using test::kAnnouncement;
using test::kCheckCommand;
using test::kSetupBlock;
using test::loginTurns;
using test::playLogin;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

const AddressPolicy kAnyAddress = [](const asio::ip::address_v4&,
                                     const asio::ip::address&) -> std::optional<std::string> {
    return std::nullopt;
};
// The client of the sessions these tests open.
const asio::ip::address kClient = asio::ip::make_address("192.0.2.7");

// Runs tnCreate on `io` until it returns.
std::unique_ptr<TelnetConnection> connect(asio::io_context& io, std::string address,
                                          std::uint16_t port, const AddressPolicy& allowed) {
    std::unique_ptr<TelnetConnection> result;
    asio::co_spawn(io, tnCreate(std::move(address), port, allowed, kClient),
                   [&](std::exception_ptr error, std::unique_ptr<TelnetConnection> connection) {
                       if (error) std::rethrow_exception(error);
                       result = std::move(connection);
                   });
    io.run();
    io.restart();
    return result;
}

// tnCreate to 127.0.0.1:`port`, then tnReader writing to a browser's WebSocket on loopback, on
// an event loop thread of their own. The test reads the browser's side.
class ReaderRun {
  public:
    ReaderRun(std::uint16_t port, std::optional<std::string> password) : browser_(io_) {
        asio::ip::tcp::acceptor acceptor(io_, {asio::ip::address_v4::loopback(), 0});
        browser_.connect(acceptor.local_endpoint());
        timeval tv{5, 0};
        ::setsockopt(browser_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ws_ = std::make_unique<WebSocketConnection>(acceptor.accept(), "/");
        asio::co_spawn(io_, run(port, std::move(password)), [this](std::exception_ptr) {
            {
                std::lock_guard lock(mutex_);
                ended_ = true;
            }
            changed_.notify_all();
        });
        thread_ = std::thread([this] { io_.run(); });
    }
    ~ReaderRun() {
        asio::post(io_, [this] {
            if (telnet_) telnet_->close();
            ws_->abort();
        });
        thread_.join();
    }

    // The browser's port: its peer's sends are the reader's writes.
    std::uint16_t browserPort() const { return browser_.local_endpoint().port(); }

    // The payloads of the next `count` frames; fewer when the connection ends or 5 s pass.
    std::vector<std::string> frames(std::size_t count) {
        std::vector<std::string> payloads;
        while (payloads.size() < count) {
            std::string header = receive(2);
            if (header.size() < 2) break;
            std::size_t length = static_cast<unsigned char>(header[1]) & 0x7F;
            const std::size_t extended = length == 126 ? 2 : length == 127 ? 8 : 0;
            if (extended != 0) {
                length = 0;
                for (const char byte : receive(extended)) {
                    length = (length << 8) | static_cast<unsigned char>(byte);
                }
            }
            EXPECT_EQ(header[0], '\x81') << "not a whole text frame";
            payloads.push_back(receive(length));
        }
        return payloads;
    }

    // Whether tnReader has returned, waiting up to `timeout` for it.
    bool ended(std::chrono::milliseconds timeout = 5s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [this] { return ended_; });
    }

    // Whatever the browser received within `quiet`.
    std::string receivePending(std::chrono::milliseconds quiet = 200ms) {
        std::string out;
        pollfd readable{browser_.native_handle(), POLLIN, 0};
        char buffer[4096];
        while (::poll(&readable, 1, static_cast<int>(quiet.count())) == 1) {
            boost::system::error_code ec;
            const std::size_t n = browser_.read_some(asio::buffer(buffer), ec);
            if (ec) break;
            out.append(buffer, n);
        }
        return out;
    }

  private:
    std::string receive(std::size_t count) {
        std::string out(count, '\0');
        boost::system::error_code ec;
        out.resize(asio::read(browser_, asio::buffer(out), ec));
        return out;
    }

    asio::awaitable<void> run(std::uint16_t port, std::optional<std::string> password) {
        const std::string address = "127.0.0.1";
        telnet_ = co_await tnCreate(address, port, kAnyAddress, kClient);
        if (!telnet_) co_return;
        AnswerWatchdog watchdog(io_.get_executor());
        co_await tnReader(*telnet_, *ws_, watchdog, std::move(password));
    }

    asio::io_context io_;
    asio::ip::tcp::socket browser_;
    std::unique_ptr<WebSocketConnection> ws_;
    std::unique_ptr<TelnetConnection> telnet_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool ended_ = false;
    std::thread thread_;
};

// The controller saw all of the announcement before it accepted the connection, so tnCreate
// cannot have waited for anything from it.
TEST(TelnetCreate, AnnouncesItsOptionsInSevenWritesRightAfterConnecting) {
    FakeController controller;
    test::SendRecorder recorder(controller.port());
    asio::io_context io;
    const auto telnet = connect(io, "127.0.0.1", controller.port(), kAnyAddress);
    ASSERT_NE(telnet, nullptr);

    std::vector<std::string> commands;
    for (std::size_t at = 0; at < kAnnouncement.size(); at += 3) {
        commands.push_back(kAnnouncement.substr(at, 3));
    }
    EXPECT_EQ(recorder.sends(), commands);
    ASSERT_TRUE(controller.accept());
    EXPECT_EQ(controller.receive(kAnnouncement.size()), kAnnouncement);
    EXPECT_EQ(controller.receivePending(), "");
}

TEST(TelnetCreate, FailedConnectLogsOneLineAndGivesNoConnection) {
    FakeController controller;  // listens: none of these may reach it
    asio::io_context io;
    // Bound without listening: connects to it are refused.
    asio::ip::tcp::socket unused(io);
    unused.open(asio::ip::tcp::v4());
    unused.bind({asio::ip::address_v4::loopback(), 0});
    const std::string unusedPort = std::to_string(unused.local_endpoint().port());

    std::vector<std::string> asked;
    const AddressPolicy refuseAll = [&asked](const asio::ip::address_v4& address,
                                             const asio::ip::address& client) {
        asked.push_back(address.to_string() + " for " + client.to_string());
        return std::optional<std::string>("is this host's own address");
    };
    const AddressPolicy localNetworks = siteAdmission();
    struct Case {
        const char* name;
        std::string address;
        std::uint16_t port;
        const AddressPolicy& policy;
        std::vector<std::string> named;  // what the log line must name
    };
    const Case cases[] = {
        {"connection refused",
         "127.0.0.1",
         unused.local_endpoint().port(),
         kAnyAddress,
         {"127.0.0.1:" + unusedPort, "connection refused"}},
        {"refused by the policy",
         "127.0.0.1",
         controller.port(),
         refuseAll,
         {"dial tcp 127.0.0.1:" + std::to_string(controller.port()) +
          ": 127.0.0.1 is this host's own address"}},
        {"loopback is no local network",
         "127.0.0.1",
         controller.port(),
         localNetworks,
         {"127.0.0.1", "is not on a local network"}},
        {"IPv6 literal", "::1", controller.port(), kAnyAddress, {"::1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CapturedLog log;
        EXPECT_EQ(connect(io, c.address, c.port, c.policy), nullptr);
        const auto messages = log.messages();
        ASSERT_EQ(messages.size(), 1u) << ::testing::PrintToString(messages);
        EXPECT_THAT(messages[0], StartsWith("telnet connection failed: "));
        for (const std::string& text : c.named) EXPECT_THAT(messages[0], HasSubstr(text));
        EXPECT_FALSE(controller.accept(100ms)) << "a connection reached the controller";
    }
    EXPECT_THAT(asked, ElementsAre("127.0.0.1 for 192.0.2.7"));
}

// The whole dialogue with a controller as it behaves, turn by turn, then relaying.
TEST(TelnetReader, LogsInUnattendedThenHandsOnConsoleText) {
    const std::string password = "ABC!1234";
    CapturedLog log;
    FakeController controller;
    ReaderRun reader(controller.port(), password);
    ASSERT_TRUE(controller.accept());
    EXPECT_EQ(controller.receive(kAnnouncement.size()), kAnnouncement);

    for (const test::LoginTurn& turn : loginTurns(password)) {
        SCOPED_TRACE(::testing::PrintToString(turn.send));
        controller.send(turn.send);
        EXPECT_EQ(controller.receive(turn.expect.size()), turn.expect);
        // "Telnet logged in" is logged before the setup block is written.
        if (turn.expect == kSetupBlock) {
            EXPECT_THAT(log.messages(), ElementsAre("Telnet logged in"));
        }
        if (turn.expect == kCheckCommand) {
            EXPECT_EQ(log.messages().size(), 1u);
        }
    }
    EXPECT_THAT(log.waitForCount(2), ElementsAre("Telnet logged in", "MCU Login ok"));

    // Nothing of the login reached the browser; the first console text does, and requests in it
    // are still answered.
    controller.send("\r\nSwitch#");
    EXPECT_THAT(reader.frames(1), ElementsAre("\r\nSwitch#"));
    controller.send("\xFF\xFD\x01show\r\n");
    EXPECT_EQ(controller.receive(3), "\xFF\xFB\x01");
    EXPECT_THAT(reader.frames(1), ElementsAre("show\r\n"));
    EXPECT_EQ(controller.receivePending(), "");

    for (const std::string& message : log.messages()) {
        EXPECT_THAT(message, Not(HasSubstr(password)));
    }
}

// Text that arrives faster than it is read is taken in one go but handled as the 1024-byte
// reads it would have been: the same pieces, one frame each, and a request inside the burst
// answered after the text before it was written, the frames of each side of it in one write.
TEST(TelnetReader, ABurstIsHandledReadByRead) {
    CapturedLog log;
    FakeController controller;
    ReaderRun reader(controller.port(), "ABC!1234");
    playLogin(controller, "ABC!1234");
    log.waitForCount(2);

    const std::string first(1024, 'a');
    const std::string second = "\xFF\xFD\x01" + std::string(1021, 'b');
    const std::string third(500, 'c');
    test::SendRecorder recorder(reader.browserPort());
    controller.send(first + second + third);
    EXPECT_THAT(reader.frames(3), ElementsAre(first, second.substr(3), third));
    EXPECT_EQ(controller.receive(3), "\xFF\xFB\x01");
    EXPECT_EQ(reader.receivePending(), "");
    // Header and payload of each frame: 4 bytes and the read.
    const auto writes = recorder.sends();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].size(), 4 + first.size());
    EXPECT_EQ(writes[1].size(), 4 + second.size() - 3 + 4 + third.size());
}

TEST(TelnetReader, ControllerCloseGivesOneLineAndEndsTheReader) {
    for (const bool loggedIn : {false, true}) {
        SCOPED_TRACE(loggedIn ? "relaying" : "before the login");
        CapturedLog log;
        FakeController controller;
        {
            ReaderRun reader(controller.port(), "ABC!1234");
            if (loggedIn) {
                playLogin(controller, "ABC!1234");
            } else {
                ASSERT_TRUE(controller.accept());
                EXPECT_EQ(controller.receive(kAnnouncement.size()), kAnnouncement);
            }
            const std::size_t before = log.waitForCount(loggedIn ? 2 : 0).size();
            controller.close();
            EXPECT_TRUE(reader.ended());
            auto messages = log.messages();
            messages.erase(messages.begin(), messages.begin() + before);
            EXPECT_THAT(messages, ElementsAre("EOF"));
            EXPECT_EQ(reader.receivePending(), "");
        }
        EXPECT_EQ(log.messages().size(), loggedIn ? 3u : 1u) << "a line after the reader ended";
    }
}

// Blocks large enough to need several sends each, written by four tasks at once: each must
// reach the controller whole, and each task's blocks in the order it wrote them.
TEST(TelnetConnection, WritesFromSeveralTasksArriveWholeAndInOrder) {
    constexpr int kTasks = 4;
    constexpr int kBlocks = 4;
    constexpr std::size_t kBlockSize = 256 * 1024;
    FakeController controller;
    asio::io_context io;
    const auto telnet = connect(io, "127.0.0.1", controller.port(), kAnyAddress);
    ASSERT_NE(telnet, nullptr);
    ASSERT_TRUE(controller.accept());
    ASSERT_EQ(controller.receive(kAnnouncement.size()), kAnnouncement);

    test::SendRecorder recorder(controller.port());
    for (int task = 0; task < kTasks; ++task) {
        asio::co_spawn(
            io,
            [&telnet, task]() -> asio::awaitable<void> {
                for (int block = 0; block < kBlocks; ++block) {
                    const std::string bytes(kBlockSize,
                                            static_cast<char>('A' + task * kBlocks + block));
                    co_await telnet->write(bytes);
                }
            },
            asio::detached);
    }
    std::thread loop([&io] { io.run(); });
    const std::string stream = controller.receive(kTasks * kBlocks * kBlockSize);
    loop.join();
    ASSERT_EQ(stream.size(), kTasks * kBlocks * kBlockSize);
    // The test means something only if writes went out in pieces that could have mixed.
    EXPECT_GT(recorder.sends().size(), std::size_t{kTasks * kBlocks});

    std::vector<int> lastBlock(kTasks, -1);
    for (std::size_t at = 0; at < stream.size(); at += kBlockSize) {
        const std::string_view block(stream.data() + at, kBlockSize);
        const int id = block[0] - 'A';
        ASSERT_EQ(block.find_first_not_of(block[0]), std::string_view::npos)
            << "block " << id << " is not whole at offset " << at;
        EXPECT_EQ(id % kBlocks, lastBlock[id / kBlocks] + 1) << "task " << id / kBlocks;
        lastBlock[id / kBlocks] = id % kBlocks;
    }
    EXPECT_THAT(lastBlock, ::testing::Each(kBlocks - 1));
}

}  // namespace
}  // namespace velmo
