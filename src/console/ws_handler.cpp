#include "console/ws_handler.h"

#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <exception>
#include <string_view>

#include "common/log_text.h"
#include "common/logger.h"
#include "common/panic_text.h"
#include "console/answer_watchdog.h"
#include "console/query_params.h"
#include "console/tn_reader.h"
#include "console/ws_reader.h"
#include "discovery/discovery_mac.h"
#include "web/url_path.h"

namespace velmo {
namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr std::string_view kDisconnected = "websocket and telnet disconnected ";

// Runs one of the session's three tasks. The first to end ends the session: the others are
// cancelled, so only the one that ends of itself says why, with `endLine` and the address. A
// task that fails is logged once and ends the session the same way.
asio::awaitable<void> sessionTask(asio::awaitable<void> task, std::string_view endLine,
                                  const std::string& address) {
    std::exception_ptr failure;
    try {
        co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
    // A cancelled task may end in an exception too: the next wait after the cancellation throws.
    const auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) co_return;
    if (failure) {
        logLine("console: panic in session with " + logValue(address) + ": " + panicText(failure));
    } else {
        logLine(std::string(endLine) + logValue(address));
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

    // Three tasks on the session's executor, joined so that the first to end ends the others:
    // telnet to browser, browser to telnet, and the 5-second rule. When all three are over,
    // nothing uses the connections or the watchdog any more.
    const auto executor = co_await asio::this_coro::executor;
    AnswerWatchdog watchdog(executor);
    auto session = sessionTask(tnReader(*telnet, ws, watchdog, settings.cliPassword), kDisconnected,
                               address) ||
                   sessionTask(wsReader(ws, *telnet, watchdog), kDisconnected, address) ||
                   sessionTask(watchdog.expiry(), "telnet timeout ", address);
    co_await std::move(session);

    telnet->close();
    co_await ws.close(1000);
}

}  // namespace velmo
