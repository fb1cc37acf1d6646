#include "console/ws_handler.h"

#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <exception>
#include <string_view>

#include "common/log_text.h"
#include "common/logger.h"
#include "common/panic_text.h"
#include "console/answer_watchdog.h"
#include "console/console_metrics.h"
#include "console/query_params.h"
#include "console/tn_reader.h"
#include "console/ws_reader.h"
#include "discovery/discovery_mac.h"
#include "http/client_allow_list.h"
#include "http/url_path.h"

namespace velmo {
namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr std::string_view kDisconnected = "websocket and telnet disconnected";
constexpr std::string_view kTimeout = "telnet timeout";

// Runs one of the session's three tasks. The first to end ends the session: the others are
// cancelled, so only the one that ends of itself says why, in the log with the address and at
// the end of the session's record. A task that fails is logged once and ends the session the
// same way.
asio::awaitable<void> sessionTask(asio::awaitable<void> task, std::string_view reason,
                                  const std::string& address, SessionRecord* record) {
    std::exception_ptr failure;
    try {
        co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
    // A cancelled task may end in an exception too: the next wait after the cancellation throws.
    const auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) co_return;
    countSessionEnd(failure              ? metrics::SessionEnd::panic
                    : reason == kTimeout ? metrics::SessionEnd::timeout
                                         : metrics::SessionEnd::disconnected);
    // The record ends first: once the log says how the session ended, so does its record.
    if (failure) {
        const std::string panic = panicText(failure);
        if (record) record->end("panic: " + panic);
        logLine("console: panic in session with " + logValue(address) + ": " + panic);
    } else {
        if (record) record->end(reason);
        logLine(std::string(reason) + " " + logValue(address));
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
    std::string address =
        co_await discoveryMac(choice.mac, settings.queryPort, settings.interfaces);
    if (address.empty()) {
        logLine("Discovery: Device not found");
    } else {
        logLine("Discovery: Mac " + logValue(choice.mac) + " is attached to ip " +
                logValue(address));
    }
    co_return address;
}

// Tells the technician's page who watches the session, in a binary message (watchersMessage)
// each time that changes; the console text travels in text messages only, so the page tells
// them apart. Without watchers nothing is sent. Never ends of itself.
asio::awaitable<void> watcherNotices(WebSocketConnection& ws, SessionRecord* record) {
    const auto executor = co_await asio::this_coro::executor;
    if (!record) {
        asio::steady_timer never(executor, asio::steady_timer::time_point::max());
        co_await never.async_wait(asio::use_awaitable);
        co_return;
    }
    using Changed = asio::experimental::concurrent_channel<void(boost::system::error_code)>;
    auto changed = std::make_shared<Changed>(executor, 1);
    record->feed().onWatchersChanged([changed](const std::vector<std::string>&) {
        changed->try_send(boost::system::error_code());
    });
    for (;;) {
        co_await changed->async_receive(asio::use_awaitable);
        // A failed write shows as a failed read in the session's other task.
        co_await ws.writeBinary(watchersMessage(record->feed().watcherNames()));
    }
}

}  // namespace

asio::awaitable<void> wsHandler(WebSocketConnection& ws, const ConsoleSettings& settings,
                                std::optional<std::string> user) {
    logLine("websocket connected");
    metrics::serviceMetrics().sessionsStarted.add();
    const metrics::GaugeHold open(metrics::serviceMetrics().sessionsOpen);
    const std::string address = co_await controllerAddress(ws, settings);
    if (address.empty()) {
        countSessionEnd(metrics::SessionEnd::notConnected);
        co_await ws.close(1000);
        co_return;
    }
    logLine("Queried IP is: " + logValue(address));
    std::unique_ptr<TelnetConnection> telnet = co_await tnCreate(
        address, settings.telnetPort, settings.allowed, ws.remote().address(), settings.connected);
    if (!telnet) {
        countSessionEnd(metrics::SessionEnd::notConnected);
        co_await ws.close(1000);
        co_return;
    }

    std::shared_ptr<SessionRecord> record;
    if (settings.openRecord) {
        const auto target = parseRequestTarget(ws.target());
        CastSize size;
        if (const auto reported = reportedTerminalSize(target ? target->rawQuery : "")) {
            size = {reported->cols, reported->rows};
        }
        record = settings.openRecord({RecordClock::now(), telnet->remote().address().to_string(),
                                      plainAddress(ws.remote().address()).to_string(),
                                      std::move(user), size});
    }

    // Four tasks on the session's executor, joined so that the first to end ends the others:
    // telnet to browser, browser to telnet, the 5-second rule, and the notices of who watches
    // (which never ends of itself). When all are over, nothing uses the connections, the
    // watchdog or the record any more.
    const auto executor = co_await asio::this_coro::executor;
    AnswerWatchdog watchdog(executor);
    auto session = sessionTask(tnReader(*telnet, ws, watchdog, settings.cliPassword, record.get()),
                               kDisconnected, address, record.get()) ||
                   sessionTask(wsReader(ws, *telnet, watchdog, record.get()), kDisconnected,
                               address, record.get()) ||
                   sessionTask(watchdog.expiry(), kTimeout, address, record.get()) ||
                   watcherNotices(ws, record.get());
    co_await std::move(session);

    telnet->close();
    co_await ws.close(1000);
}

}  // namespace velmo
