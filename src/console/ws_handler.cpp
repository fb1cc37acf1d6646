#include "console/ws_handler.h"

#include <boost/asio.hpp>
#include <chrono>

#include "common/log_text.h"
#include "common/logger.h"
#include "common/panic_text.h"
#include "console/query_params.h"
#include "console/session_events.h"
#include "console/tn_reader.h"
#include "console/utf8_framer.h"
#include "console/ws_reader.h"
#include "discovery/discovery_mac.h"
#include "web/url_path.h"

namespace velmo {
namespace asio = boost::asio;
using boost::system::error_code;

namespace {

constexpr auto kUseTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::chrono::seconds kAnswerTimeout{5};

// The session timer: armed by the first browser chunk after the last telnet chunk, disarmed by
// every telnet chunk. Its expiry reaches the loop as an event on the session's channel, tagged
// with the arming it belongs to, so an expiry that crosses a disarm is recognised as stale.
//
// Arming and disarming only move a deadline; the one timer wait catches up with it when it
// fires, so a busy session does not reset a system timer for every chunk.
class SessionTimer {
  public:
    using Clock = asio::steady_timer::clock_type;

    SessionTimer(asio::any_io_executor executor, SessionEvents& events)
        : timer_(executor, Clock::time_point::max()), events_(events) {}

    void arm() {
        ++arming_;
        deadline_ = Clock::now() + kAnswerTimeout;
        if (!scheduled_) {
            scheduled_ = true;
            timer_.expires_at(deadline_);  // wakes the idle wait
        }
    }
    void disarm() {
        ++arming_;
        deadline_ = Clock::time_point::max();
    }
    bool isCurrent(const TimerExpired& expiry) const {
        return deadline_ != Clock::time_point::max() && expiry.arming == arming_;
    }
    void stop() {
        stopped_ = true;
        timer_.cancel();
    }

    // Runs for the whole session; ends after stop().
    asio::awaitable<void> run() {
        while (!stopped_) {
            auto [ec] = co_await timer_.async_wait(kUseTuple);
            if (stopped_) break;
            if (ec) continue;  // armed while idle: wait for the new expiry
            if (deadline_ > Clock::now()) {
                // Re-armed since the wait began (or disarmed: the deadline is the far future).
                if (deadline_ == Clock::time_point::max()) scheduled_ = false;
                timer_.expires_at(deadline_);
                continue;
            }
            scheduled_ = false;
            timer_.expires_at(Clock::time_point::max());
            SessionEvent expiry = TimerExpired{arming_};
            if (!co_await handOver(events_, expiry)) break;
        }
    }

  private:
    asio::steady_timer timer_;
    SessionEvents& events_;
    Clock::time_point deadline_ = Clock::time_point::max();  // max: disarmed
    std::uint64_t arming_ = 0;
    bool scheduled_ = false;  // the timer's expiry is a real deadline, not the idle far future
    bool stopped_ = false;
};

// While the loop waits on a write to a browser that does not read, the telnet reader holds its
// chunk and reads nothing, so a controller that drops the connection would go unnoticed for as
// long as the browser keeps still. Once a second, while such a write is pending, this looks at
// the telnet connection without reading it; on a reset it logs the error and ends the browser
// side, which fails the write and lets the session end as usual.
//
// The timer ticks only while the session writes to the browser: an idle session costs no
// wake-ups, and a busy one starts the timer once rather than for every write.
class TelnetWatch {
  public:
    using Clock = asio::steady_timer::clock_type;

    TelnetWatch(asio::any_io_executor executor, TelnetConnection& telnet, WebSocketConnection& ws)
        : timer_(executor, Clock::time_point::max()), telnet_(telnet), ws_(ws) {}

    void writing(bool on) {
        writing_ = on;
        if (!on) return;
        ++writes_;
        if (!ticking_) {
            ticking_ = true;
            timer_.expires_after(kWatchPeriod);  // wakes the idle wait
        }
    }
    void stop() {
        stopped_ = true;
        timer_.cancel();
    }

    // Runs for the whole session; ends after stop() or once it has ended the browser side.
    asio::awaitable<void> run() {
        std::uint64_t seen = 0;
        while (!stopped_) {
            auto [ec] = co_await timer_.async_wait(kUseTuple);
            if (stopped_) break;
            if (ec) continue;  // started while idle: wait for the first tick
            if (!writing_) {
                // No write pending: sleep until the next one starts the timer again.
                ticking_ = false;
                timer_.expires_at(Clock::time_point::max());
                continue;
            }
            timer_.expires_after(kWatchPeriod);
            // Only a write that has been pending for a whole period counts.
            const bool stalled = writes_ == seen;
            seen = writes_;
            if (!stalled) continue;
            if (const error_code dropped = telnet_.takePendingError()) {
                logLine(telnet_.readErrorText(dropped));
                ws_.abort();
                break;
            }
        }
    }

  private:
    static constexpr std::chrono::seconds kWatchPeriod{1};
    asio::steady_timer timer_;
    TelnetConnection& telnet_;
    WebSocketConnection& ws_;
    bool writing_ = false;
    bool ticking_ = false;  // the timer's expiry is a real tick, not the idle far future
    std::uint64_t writes_ = 0;
    bool stopped_ = false;
};

// Takes the session's events one at a time until one of them ends the session.
asio::awaitable<void> sessionLoop(WebSocketConnection& ws, TelnetConnection& telnet,
                                  SessionEvents& events, SessionTimer& timer, TelnetWatch& watch,
                                  const std::string& address) {
    Utf8Framer framer;
    bool waiting = false;
    for (;;) {
        auto [ec, event] = co_await events.async_receive(kUseTuple);
        if (ec) co_return;
        if (std::holds_alternative<ReaderDone>(event)) {
            timer.disarm();
            logLine("websocket and telnet disconnected " + logValue(address));
            co_return;
        }
        if (const auto* expiry = std::get_if<TimerExpired>(&event)) {
            if (!timer.isCurrent(*expiry)) continue;
            logLine("telnet timeout " + logValue(address));
            co_return;
        }
        if (auto* chunk = std::get_if<BrowserChunk>(&event)) {
            co_await telnet.write(chunk->bytes);
            if (!waiting) timer.arm();
            waiting = true;
            continue;
        }
        auto& text = std::get<TelnetChunk>(event);
        timer.disarm();
        // Each read becomes one text frame; a character cut by the read's end waits for the next.
        // The frames of one chunk go out in one write.
        std::vector<std::string> frames;
        for (const std::string& read : text.reads) {
            std::string frame = framer.frame(read);
            if (!frame.empty()) frames.push_back(std::move(frame));
        }
        if (!frames.empty()) {
            watch.writing(true);
            co_await ws.writeTexts(frames);
            watch.writing(false);
        }
        waiting = false;
    }
}

// Settles the controller's address from the upgrade request's query; empty when there is none.
asio::awaitable<std::string> controllerAddress(const WebSocketConnection& ws,
                                               const ConsoleSettings& settings) {
    const auto target = parseRequestTarget(ws.target());
    const ConsoleTarget choice = chooseConsoleTarget(target ? target->rawQuery : std::string());
    if (!choice.address.empty()) co_return choice.address;
    if (choice.mac.empty()) {
        logLine("You must provide ip= or cam5= in the URL query.");
        co_return std::string();
    }
    std::string address = co_await discoveryMac(choice.mac, settings.queryPort);
    if (address.empty()) {
        logLine("Discovery: Device not found");
    } else {
        logLine("Discovery: Mac " + logValue(choice.mac) + " is attached to ip " +
                logValue(address));
    }
    co_return address;
}

}  // namespace

asio::awaitable<void> wsHandler(WebSocketConnection& ws, const ConsoleSettings& settings) {
    logLine("websocket connected");
    const std::string address = co_await controllerAddress(ws, settings);
    if (address.empty()) {
        co_await ws.close(1000);
        co_return;
    }
    logLine("Queried IP is: " + logValue(address));
    std::unique_ptr<TelnetConnection> telnet =
        co_await tnCreate(address, settings.telnetPort, settings.allowed);
    if (!telnet) {
        co_await ws.close(1000);
        co_return;
    }

    const auto executor = co_await asio::this_coro::executor;
    SessionEvents events(executor, 0);
    SessionTimer timer(executor, events);
    TelnetWatch watch(executor, *telnet, ws);
    // The four tasks report their end here; the session waits for all of them before it
    // returns, since they use its connections, channel and timers.
    constexpr std::size_t kTasks = 4;
    asio::experimental::channel<void(error_code)> tasksEnded(executor, kTasks);
    // A task that fails is logged once; closing both connections then ends the session through
    // the other reader, as a broken connection would.
    const auto onEnd = [&](std::exception_ptr failure) {
        if (failure) {
            logLine("console: panic in session with " + logValue(address) + ": " +
                    panicText(failure));
            telnet->close();
            ws.abort();
        }
        tasksEnded.try_send(error_code{});
    };
    asio::co_spawn(executor, tnReader(*telnet, events, settings.cliPassword), onEnd);
    asio::co_spawn(executor, wsReader(ws, events), onEnd);
    asio::co_spawn(executor, timer.run(), onEnd);
    asio::co_spawn(executor, watch.run(), onEnd);

    // The tasks use the session's objects: however the loop ends, they are ended and waited for
    // before those go.
    std::exception_ptr loopFailure;
    try {
        co_await sessionLoop(ws, *telnet, events, timer, watch, address);
    } catch (...) {
        loopFailure = std::current_exception();
    }
    if (loopFailure) {
        logLine("console: panic in session with " + logValue(address) + ": " +
                panicText(loopFailure));
    }

    telnet->close();
    co_await ws.close(1000);
    timer.stop();
    watch.stop();
    // A reader may be waiting to hand over a chunk the loop will never take: cancel() fails such
    // pending sends (close() only fails receives and later sends).
    events.cancel();
    events.close();
    for (std::size_t i = 0; i < kTasks; ++i) co_await tasksEnded.async_receive(kUseTuple);
}

}  // namespace velmo
