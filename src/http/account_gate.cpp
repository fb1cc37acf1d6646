#include "http/account_gate.h"

#include <boost/asio.hpp>
#include <boost/beast/http.hpp>

#include "common/log_text.h"
#include "common/logger.h"
#include "common/use_tuple.h"
#include "http/client_allow_list.h"
#include "http/request_fields.h"
#include "http/response_writer.h"
#include "metrics/service_metrics.h"

namespace velmo {
namespace asio = boost::asio;
namespace http = boost::beast::http;

namespace {

// What a browser shows when its user cancels the login prompt or gave a wrong password.
constexpr std::string_view kUnauthorizedPage =
    "<!doctype html>\n"
    "<html lang=\"en\">\n"
    "<meta charset=\"utf-8\">\n"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
    "<title>Sign-in needed - Velmo Web Service</title>\n"
    "<main>\n"
    "<h1>Sign-in needed</h1>\n"
    "<p>This service needs a user name and password. Reload the page to enter them again.</p>\n"
    "</main>\n"
    "</html>\n";
constexpr std::string_view kBusyText = "503 Service Unavailable\n";
constexpr std::string_view kTooSoonText = "429 Too Many Requests\n";
constexpr std::string_view kChallenge = R"(Basic realm="VelmoWebSrv", charset="UTF-8")";

// An answer that keeps the connection; the headers are built outside the coroutine (GCC 12
// miscompiles braced lists of pairs in a coroutine's frame).
HeaderList answerHeaders(std::string_view body, std::string_view type, std::string_view name,
                         std::string_view value) {
    HeaderList headers;
    headers.emplace_back("Content-Length", std::to_string(body.size()));
    headers.emplace_back("Content-Type", type);
    headers.emplace_back(name, value);
    return headers;
}

HeaderList plainTextHeaders(std::string_view body, std::string_view name, std::string_view value) {
    return answerHeaders(body, "text/plain; charset=utf-8", name, value);
}

// The principal of credentials the connection proved lately with the very same header bytes.
const Principal* provedOn(const ConnectionState& connection, std::string_view authorization,
                          Authenticator::Clock::time_point now) {
    const auto& proved = connection.proved;
    if (!proved || proved->authorization != authorization ||
        now - proved->at >= Authenticator::kRememberVerified) {
        return nullptr;
    }
    return &proved->principal;
}

}  // namespace

AccountGate::AccountGate(std::unique_ptr<Authenticator> authenticator)
    : authenticator_(std::move(authenticator)) {}

HttpHandler AccountGate::guard(HttpHandler inner) {
    return [self = shared_from_this(), inner = std::move(inner)](RequestContext& context) {
        return self->serve(inner, context);
    };
}

asio::awaitable<AccountGate::HashOutcome> AccountGate::verdictAfterHash(
    std::string authorization, std::string client, asio::any_io_executor hashing) {
    // One attempt per client at a time, so that many connections at once gain nothing; the
    // others are refused at once rather than queued, and hold no hash. Only a browser's
    // requests in parallel with the same credentials wait for that attempt's outcome.
    asio::steady_timer timer(co_await asio::this_coro::executor);
    auto admission = authenticator_->admit(authorization, client, Authenticator::Clock::now());
    while (std::holds_alternative<Authenticator::SameAsUnderWay>(admission)) {
        timer.expires_after(kTurnPoll);
        co_await timer.async_wait(kUseTuple);
        const auto now = Authenticator::Clock::now();
        if (auto verdict = authenticator_->checkRemembered(authorization, client, now)) {
            co_return std::move(*verdict);
        }
        admission = authenticator_->admit(authorization, client, now);
    }
    if (const auto* refused = std::get_if<Authenticator::TooSoon>(&admission)) co_return *refused;
    if (std::holds_alternative<Authenticator::Busy>(admission)) co_return Authenticator::Busy{};
    const metrics::GaugeHold pending(metrics::serviceMetrics().loginHashesPending);
    // The check ends the attempt. Until the hash is handed to the `hashing` loop, leaving here
    // (the service stops, a better ranked attempt pushed it out) withdraws it.
    struct Withdraw {
        Authenticator* accounts;
        const std::string& client;
        ~Withdraw() {
            if (accounts != nullptr) accounts->withdraw(client);
        }
    } withdraw{authenticator_.get(), client};
    if (std::holds_alternative<Authenticator::WaitForTurn>(admission)) {
        for (;;) {
            const Authenticator::Turn turn =
                authenticator_->turn(client, Authenticator::Clock::now());
            if (turn == Authenticator::Turn::kGo) break;
            if (turn == Authenticator::Turn::kDropped) co_return Authenticator::Busy{};
            timer.expires_after(kTurnPoll);
            co_await timer.async_wait(kUseTuple);
        }
    }
    withdraw.accounts = nullptr;
    // The hash runs on the `hashing` loop; the result is handed back on this task's executor,
    // so the rest of the request runs where it began.
    Authenticator::Verdict verdict =
        co_await asio::async_initiate<const asio::use_awaitable_t<>, void(Authenticator::Verdict)>(
            [this, &authorization, &client, &hashing](auto handler) {
                asio::post(hashing, [this, handler = std::move(handler),
                                     authorization = std::move(authorization),
                                     client = std::move(client)]() mutable {
                    Authenticator::Verdict result = authenticator_->check(
                        std::string_view(authorization), client, Authenticator::Clock::now());
                    const auto executor = asio::get_associated_executor(handler);
                    asio::post(executor, [handler = std::move(handler),
                                          result = std::move(result)]() mutable {
                        std::move(handler)(std::move(result));
                    });
                });
            },
            asio::use_awaitable);
    co_return std::move(verdict);
}

asio::awaitable<bool> AccountGate::serve(const HttpHandler& inner, RequestContext& context) {
    HttpStream& stream = context.stream;
    const HttpRequest& request = context.request;
    const auto authorization = firstValue(request, http::field::authorization);
    // Who the client is matters only to a hash, a failure or remembered failures: most requests
    // need not write it out.
    std::string client;
    const auto clientText = [&]() -> const std::string& {
        if (client.empty()) client = plainAddress(context.client.address()).to_string();
        return client;
    };

    // Most requests carry credentials verified lately: judged here, with no hash and no wait;
    // the ones that follow on the same connection without even a digest.
    const auto now = Authenticator::Clock::now();
    const bool failuresKnown = authenticator_->remembersFailures();
    std::optional<Authenticator::Verdict> verdict;
    if (const Principal* proved = authorization && !failuresKnown
                                      ? provedOn(context.connection, *authorization, now)
                                      : nullptr) {
        verdict = Authenticator::Allowed{proved->user, proved->roles};
    } else {
        context.connection.proved.reset();
        verdict = authenticator_->checkRemembered(
            authorization, failuresKnown ? clientText() : std::string_view(), now);
        if (!verdict) {
            HashOutcome outcome = co_await verdictAfterHash(std::string(*authorization),
                                                            clientText(), context.blocking);
            if (const auto* refused = std::get_if<Authenticator::TooSoon>(&outcome)) {
                const auto seconds = std::max<long long>(
                    1, std::chrono::ceil<std::chrono::seconds>(refused->retryAfter).count());
                metrics::serviceMetrics().logins(metrics::LoginOutcome::slowed).add();
                co_return co_await writeResponse(
                    stream, request, 429,
                    plainTextHeaders(kTooSoonText, "Retry-After", std::to_string(seconds)),
                    kTooSoonText);
            }
            if (std::holds_alternative<Authenticator::Busy>(outcome)) {
                metrics::serviceMetrics().logins(metrics::LoginOutcome::busy).add();
                co_return co_await writeResponse(stream, request, 503,
                                                 plainTextHeaders(kBusyText, "Retry-After", "5"),
                                                 kBusyText);
            }
            verdict = std::get<Authenticator::Verdict>(std::move(outcome));
            if (std::holds_alternative<Authenticator::Allowed>(*verdict))
                metrics::serviceMetrics().logins(metrics::LoginOutcome::accepted).add();
        }
        if (const auto* allowed = std::get_if<Authenticator::Allowed>(&*verdict)) {
            context.connection.proved = ConnectionState::Proved{
                std::string(*authorization), Principal{allowed->user, allowed->roles}, now};
        }
    }
    if (const auto* allowed = std::get_if<Authenticator::Allowed>(&*verdict)) {
        context.principal = Principal{allowed->user, allowed->roles};
        co_return co_await inner(context);
    }
    if (const auto* failed = std::get_if<Authenticator::Failed>(&*verdict)) {
        metrics::serviceMetrics().logins(metrics::LoginOutcome::refused).add();
        logLine("login failed for user " + logValue(failed->user) + " from " + clientText());
        asio::steady_timer timer(co_await asio::this_coro::executor, failed->delay);
        co_await timer.async_wait(kUseTuple);
    }
    co_return co_await writeResponse(stream, request, 401,
                                     answerHeaders(kUnauthorizedPage, "text/html; charset=utf-8",
                                                   "WWW-Authenticate", kChallenge),
                                     kUnauthorizedPage);
}

}  // namespace velmo
