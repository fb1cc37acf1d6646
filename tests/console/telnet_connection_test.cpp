// tnCreate and tnReader against a scripted controller on loopback: the opening announcement as
// it is written, connects that fail or are refused, a whole login up to relaying, the end of the
// connection, and writes from several tasks on one connection.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <deque>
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

constexpr auto kUseTuple = asio::as_tuple(asio::use_awaitable);
const AddressPolicy kAnyAddress = [](const asio::ip::address_v4&) { return true; };

// Runs tnCreate on `io` until it returns.
std::unique_ptr<TelnetConnection> connect(asio::io_context& io, std::string address,
                                          std::uint16_t port, const AddressPolicy& allowed) {
    std::unique_ptr<TelnetConnection> result;
    asio::co_spawn(io, tnCreate(std::move(address), port, allowed),
                   [&](std::exception_ptr error, std::unique_ptr<TelnetConnection> connection) {
                       if (error) std::rethrow_exception(error);
                       result = std::move(connection);
                   });
    io.run();
    io.restart();
    return result;
}

// tnCreate to 127.0.0.1:`port`, then tnReader, on an event loop thread of their own. The events
// the reader hands to the session are kept for the test's thread.
class ReaderRun {
  public:
    ReaderRun(std::uint16_t port, std::optional<std::string> password) {
        asio::co_spawn(io_, run(port, std::move(password)), asio::detached);
        thread_ = std::thread([this] { io_.run(); });
    }
    ~ReaderRun() {
        asio::post(io_, [this] {
            if (telnet_) telnet_->close();
            events_.close();
        });
        thread_.join();
    }

    // The next event handed over; nullopt when none comes within `timeout`.
    std::optional<SessionEvent> nextEvent(std::chrono::milliseconds timeout = 5s) {
        std::unique_lock lock(mutex_);
        if (!arrived_.wait_for(lock, timeout, [this] { return !taken_.empty(); })) {
            return std::nullopt;
        }
        SessionEvent event = std::move(taken_.front());
        taken_.pop_front();
        return event;
    }

  private:
    asio::awaitable<void> run(std::uint16_t port, std::optional<std::string> password) {
        const std::string address = "127.0.0.1";
        telnet_ = co_await tnCreate(address, port, kAnyAddress);
        if (!telnet_) co_return;
        asio::co_spawn(io_, tnReader(*telnet_, events_, std::move(password)), asio::detached);
        for (;;) {
            auto [ec, event] = co_await events_.async_receive(kUseTuple);
            if (ec) co_return;
            {
                std::lock_guard lock(mutex_);
                taken_.push_back(std::move(event));
            }
            arrived_.notify_all();
        }
    }

    asio::io_context io_;
    SessionEvents events_{io_, 0};
    std::unique_ptr<TelnetConnection> telnet_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<SessionEvent> taken_;
    std::thread thread_;
};

// The reads a telnet chunk holds, or a description of what came instead.
std::vector<std::string> telnetReads(const std::optional<SessionEvent>& event) {
    if (!event) return {"<no event>"};
    if (const auto* chunk = std::get_if<TelnetChunk>(&*event)) return chunk->reads;
    return {"<event " + std::to_string(event->index()) + ">"};
}

std::string telnetChunk(const std::optional<SessionEvent>& event) {
    std::string text;
    for (const std::string& read : telnetReads(event)) text += read;
    return text;
}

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
    const AddressPolicy refuseAll = [&asked](const asio::ip::address_v4& address) {
        asked.push_back(address.to_string());
        return false;
    };
    const AddressPolicy localNetworks = isLocalNetworkAddress;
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
         {"127.0.0.1", "is not on a local network"}},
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
    EXPECT_THAT(asked, ElementsAre("127.0.0.1"));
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

    // Nothing of the login reached the session; the first console text does, and requests in
    // it are still answered.
    controller.send("\r\nSwitch#");
    EXPECT_EQ(telnetChunk(reader.nextEvent()), "\r\nSwitch#");
    controller.send("\xFF\xFD\x01show\r\n");
    EXPECT_EQ(controller.receive(3), "\xFF\xFB\x01");
    EXPECT_EQ(telnetChunk(reader.nextEvent()), "show\r\n");
    EXPECT_EQ(controller.receivePending(), "");

    for (const std::string& message : log.messages()) {
        EXPECT_THAT(message, Not(HasSubstr(password)));
    }
}

// Text that arrives faster than it is read is taken in one go but handled as the 1024-byte
// reads it would have been: the same pieces, one frame each, and a request inside the burst
// answered after the text before it was handed on.
TEST(TelnetReader, ABurstIsHandledReadByRead) {
    CapturedLog log;
    FakeController controller;
    ReaderRun reader(controller.port(), "ABC!1234");
    playLogin(controller, "ABC!1234");
    log.waitForCount(2);

    const std::string first(1024, 'a');
    const std::string second = "\xFF\xFD\x01" + std::string(1021, 'b');
    const std::string third(500, 'c');
    controller.send(first + second + third);
    EXPECT_THAT(telnetReads(reader.nextEvent()), ElementsAre(first));
    EXPECT_EQ(controller.receive(3), "\xFF\xFB\x01");
    EXPECT_THAT(telnetReads(reader.nextEvent()), ElementsAre(second.substr(3), third));
    EXPECT_FALSE(reader.nextEvent(200ms).has_value());
}

TEST(TelnetReader, ControllerCloseGivesOneLineAndDone) {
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
            const auto event = reader.nextEvent();
            ASSERT_TRUE(event.has_value());
            EXPECT_TRUE(std::holds_alternative<ReaderDone>(*event)) << event->index();
            auto messages = log.messages();
            messages.erase(messages.begin(), messages.begin() + before);
            EXPECT_THAT(messages, ElementsAre("EOF"));
            EXPECT_FALSE(reader.nextEvent(200ms).has_value());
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
