// Test support for the console bridge: a controller's telnet side on 127.0.0.1 that the test
// scripts byte by byte, the controller's half of the unattended login, and a log capture.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>

#include <boost/asio.hpp>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/logger.h"
#include "console/login_transcript.h"

namespace velmo::test {

using namespace std::chrono_literals;

// Listens on 127.0.0.1 at an ephemeral port and serves one connection at a time from the
// test's own thread: blocking sends, and receives with a deadline.
class FakeController {
  public:
    FakeController() : acceptor_(io_, {boost::asio::ip::address_v4::loopback(), 0}), socket_(io_) {}

    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

    // Takes the next connection; false when none comes within `timeout`.
    bool accept(std::chrono::milliseconds timeout = 5s) {
        pollfd waiting{acceptor_.native_handle(), POLLIN, 0};
        if (::poll(&waiting, 1, static_cast<int>(timeout.count())) != 1) return false;
        socket_ = acceptor_.accept();
        timeval tv{5, 0};
        ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        return true;
    }

    void send(std::string_view bytes) { boost::asio::write(socket_, boost::asio::buffer(bytes)); }

    // The next `count` bytes received; fewer when the peer closes or 5 s pass without data.
    std::string receive(std::size_t count) {
        std::string out(count, '\0');
        boost::system::error_code ec;
        const std::size_t n = boost::asio::read(socket_, boost::asio::buffer(out), ec);
        out.resize(n);
        return out;
    }

    // Whatever arrives within `quiet`, until a pause of that length.
    std::string receivePending(std::chrono::milliseconds quiet = 200ms) {
        std::string out;
        char buffer[4096];
        pollfd readable{socket_.native_handle(), POLLIN, 0};
        while (::poll(&readable, 1, static_cast<int>(quiet.count())) == 1) {
            boost::system::error_code ec;
            const std::size_t n = socket_.read_some(boost::asio::buffer(buffer), ec);
            if (ec) break;
            out.append(buffer, n);
        }
        return out;
    }

    // True once the peer has closed the connection, waiting up to `wait` for it.
    bool closedByPeer(std::chrono::milliseconds wait = 5s) {
        pollfd readable{socket_.native_handle(), POLLIN, 0};
        if (::poll(&readable, 1, static_cast<int>(wait.count())) != 1) return false;
        char c;
        boost::system::error_code ec;
        socket_.read_some(boost::asio::buffer(&c, 1), ec);
        return ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset;
    }

    void close() {
        boost::system::error_code ignored;
        socket_.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
    }

  private:
    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::ip::tcp::socket socket_;
};

// What the service writes first on every telnet connection: its option announcement.
inline const std::string kAnnouncement = joined(transcriptStep("opening").service);
inline const std::string kSetupBlock = joined(transcriptStep("setup").service);
inline const std::string kCheckCommand = joined(transcriptStep("check").service);

// One turn of the login: what the controller sends, and what must come back for it.
struct LoginTurn {
    std::string send;
    std::string expect;
};

// The controller's side of a login, from the option requests to the marker, as the golden
// transcript has it. The answers to the option requests come back before the user name, each
// in the request's order.
inline std::vector<LoginTurn> loginTurns(const std::string& password) {
    std::vector<LoginTurn> turns;
    for (const TranscriptStep& step : loginTranscript()) {
        if (step.controller.empty()) continue;
        turns.push_back({joined(step.controller), withPassword(joined(step.service), password)});
    }
    return turns;
}

// Takes the service's connection and plays the whole login, returning every byte received;
// after it the service relays. The test fails where an answer differs.
inline std::string playLogin(FakeController& controller, const std::string& password) {
    std::string received;
    if (!controller.accept()) {
        ADD_FAILURE() << "no telnet connection";
        return received;
    }
    received = controller.receive(kAnnouncement.size());
    EXPECT_EQ(received, kAnnouncement);
    for (const LoginTurn& turn : loginTurns(password)) {
        controller.send(turn.send);
        const std::string answer = controller.receive(turn.expect.size());
        EXPECT_EQ(answer, turn.expect) << "answer to " << ::testing::PrintToString(turn.send);
        received += answer;
    }
    return received;
}

// Collects the logger's lines while it lives; lines come from any thread.
class CapturedLog {
  public:
    CapturedLog() : sink_(std::make_shared<Sink>()) { previous_ = setLogSink(sink_); }
    ~CapturedLog() { setLogSink(previous_); }
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    // The messages so far, without the time stamp and the line end.
    std::vector<std::string> messages() const {
        std::lock_guard lock(sink_->mutex);
        return sink_->messages;
    }

    // Waits until at least `count` messages were logged (5 s at most); returns all so far.
    std::vector<std::string> waitForCount(std::size_t count) const {
        std::unique_lock lock(sink_->mutex);
        sink_->changed.wait_for(lock, 5s, [&] { return sink_->messages.size() >= count; });
        return sink_->messages;
    }

  private:
    struct Sink final : LogSink {
        void write(std::string_view line) override {
            constexpr std::size_t kStamp = sizeof "2026/01/02 03:04:05 " - 1;
            std::string message(line.substr(std::min(kStamp, line.size())));
            if (!message.empty() && message.back() == '\n') message.pop_back();
            {
                std::lock_guard lock(mutex);
                messages.push_back(std::move(message));
            }
            changed.notify_all();
        }
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::string> messages;
    };
    std::shared_ptr<Sink> sink_;
    std::shared_ptr<LogSink> previous_;
};

}  // namespace velmo::test
