#include "host/account_gate.h"

#include <boost/asio.hpp>
#include <boost/beast/http.hpp>
#include <unordered_map>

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

// The credential each connection served on this thread last proved, so that the requests that
// follow on one connection (a page's files) cost one comparison instead of a digest and a lock.
// Keyed by the connection's stream. An entry counts only for the very same header bytes, proved
// less than the remembering time ago, so a stream address that a later connection reuses gains
// it nothing. Each connection lives on one thread, so the table needs no lock; it is emptied when
// it grows past kMaxProven.
struct ProvenCredential {
    std::string authorization;
    std::string user;
    Accounts::Clock::time_point proved;
};
constexpr std::size_t kMaxProven = 1024;
thread_local std::unordered_map<const HttpStream*, ProvenCredential> tProven;

const ProvenCredential* provenOn(const HttpStream& stream, std::string_view authorization,
                                 Accounts::Clock::time_point now) {
    const auto found = tProven.find(&stream);
    if (found == tProven.end() || found->second.authorization != authorization ||
        now - found->second.proved >= Accounts::kRememberVerified) {
        return nullptr;
    }
    return &found->second;
}

void rememberProven(const HttpStream& stream, std::string_view authorization, std::string user,
                    Accounts::Clock::time_point now) {
    if (tProven.size() >= kMaxProven) tProven.clear();
    tProven[&stream] = {std::string(authorization), std::move(user), now};
}

}  // namespace

AccountGate::AccountGate(std::unique_ptr<Accounts> accounts) : accounts_(std::move(accounts)) {}

AccountGate::~AccountGate() {
    hashing_.join();
}

HttpHandler AccountGate::guard(HttpHandler inner) {
    return [self = shared_from_this(), inner = std::move(inner)](
               HttpStream& stream, boost::beast::flat_buffer& buffer, HttpRequest& request) {
        return self->serve(inner, stream, buffer, request);
    };
}

std::optional<std::string> AccountGate::userOf(const asio::ip::tcp::endpoint& client) const {
    std::lock_guard lock(mutex_);
    const auto found = serving_.find(client);
    if (found == serving_.end()) return std::nullopt;
    return found->second;
}

asio::awaitable<AccountGate::HashOutcome> AccountGate::verdictAfterHash(std::string authorization,
                                                                        std::string client) {
    // One attempt per client at a time, so that many connections at once gain nothing; the
    // others are refused at once rather than queued, and hold no hash. Only a browser's
    // requests in parallel with the same credentials wait for that attempt's outcome.
    asio::steady_timer timer(co_await asio::this_coro::executor);
    auto admission = accounts_->admit(authorization, client, Accounts::Clock::now());
    while (std::holds_alternative<Accounts::SameAsUnderWay>(admission)) {
        timer.expires_after(kTurnPoll);
        co_await timer.async_wait(kUseTuple);
        const auto now = Accounts::Clock::now();
        if (auto verdict = accounts_->checkRemembered(authorization, client, now)) {
            co_return std::move(*verdict);
        }
        admission = accounts_->admit(authorization, client, now);
    }
    if (const auto* refused = std::get_if<Accounts::TooSoon>(&admission)) co_return *refused;
    if (std::holds_alternative<Accounts::Busy>(admission)) co_return Accounts::Busy{};
    const metrics::GaugeHold pending(metrics::serviceMetrics().loginHashesPending);
    // The check ends the attempt. Until the hash is handed to the hashing thread, leaving here
    // (the service stops, a better ranked attempt pushed it out) withdraws it.
    struct Withdraw {
        Accounts* accounts;
        const std::string& client;
        ~Withdraw() {
            if (accounts != nullptr) accounts->withdraw(client);
        }
    } withdraw{accounts_.get(), client};
    if (std::holds_alternative<Accounts::WaitForTurn>(admission)) {
        for (;;) {
            const Accounts::Turn turn = accounts_->turn(client, Accounts::Clock::now());
            if (turn == Accounts::Turn::kGo) break;
            if (turn == Accounts::Turn::kDropped) co_return Accounts::Busy{};
            timer.expires_after(kTurnPoll);
            co_await timer.async_wait(kUseTuple);
        }
    }
    withdraw.accounts = nullptr;
    // The hash runs on the hashing thread; the result is handed back on this task's executor,
    // so the rest of the request runs where it began.
    Accounts::Verdict verdict =
        co_await asio::async_initiate<const asio::use_awaitable_t<>, void(Accounts::Verdict)>(
            [this, &authorization, &client](auto handler) {
                asio::post(hashing_, [this, handler = std::move(handler),
                                      authorization = std::move(authorization),
                                      client = std::move(client)]() mutable {
                    Accounts::Verdict result = accounts_->check(std::string_view(authorization),
                                                                client, Accounts::Clock::now());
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

asio::awaitable<bool> AccountGate::serve(const HttpHandler& inner, HttpStream& stream,
                                         boost::beast::flat_buffer& buffer, HttpRequest& request) {
    const auto authorization = firstValue(request, http::field::authorization);
    // Who the client is matters only to a hash, a failure, a session or remembered failures:
    // most requests need not ask the system.
    std::string client;
    const auto clientText = [&]() -> const std::string& {
        if (client.empty()) {
            boost::system::error_code ignored;
            client = plainAddress(stream.remote_endpoint(ignored).address()).to_string();
        }
        return client;
    };

    // Most requests carry credentials verified lately: judged here, with no hash and no wait;
    // the ones that follow on the same connection without even a digest.
    const auto now = Accounts::Clock::now();
    const bool failuresKnown = accounts_->remembersFailures();
    std::optional<Accounts::Verdict> verdict;
    if (const ProvenCredential* proven =
            authorization && !failuresKnown ? provenOn(stream, *authorization, now) : nullptr) {
        verdict = Accounts::Allowed{proven->user};
    } else {
        verdict = accounts_->checkRemembered(
            authorization, failuresKnown ? clientText() : std::string_view(), now);
        if (!verdict) {
            HashOutcome outcome =
                co_await verdictAfterHash(std::string(*authorization), clientText());
            if (const auto* refused = std::get_if<Accounts::TooSoon>(&outcome)) {
                const auto seconds = std::max<long long>(
                    1, std::chrono::ceil<std::chrono::seconds>(refused->retryAfter).count());
                metrics::serviceMetrics().logins(metrics::LoginOutcome::slowed).add();
                co_return co_await writeResponse(
                    stream, request, 429,
                    plainTextHeaders(kTooSoonText, "Retry-After", std::to_string(seconds)),
                    kTooSoonText);
            }
            if (std::holds_alternative<Accounts::Busy>(outcome)) {
                metrics::serviceMetrics().logins(metrics::LoginOutcome::busy).add();
                co_return co_await writeResponse(stream, request, 503,
                                                 plainTextHeaders(kBusyText, "Retry-After", "5"),
                                                 kBusyText);
            }
            verdict = std::get<Accounts::Verdict>(std::move(outcome));
            if (std::holds_alternative<Accounts::Allowed>(*verdict))
                metrics::serviceMetrics().logins(metrics::LoginOutcome::accepted).add();
        }
        if (const auto* allowed = std::get_if<Accounts::Allowed>(&*verdict)) {
            rememberProven(stream, *authorization, allowed->user, now);
        }
    }
    const auto* allowed = std::get_if<Accounts::Allowed>(&*verdict);
    if (allowed && !firstValue(request, http::field::upgrade)) {
        co_return co_await inner(stream, buffer, request);
    }
    if (allowed) {
        // A WebSocket session learns whose it is from its connection (userOf).
        boost::system::error_code ignored;
        const asio::ip::tcp::endpoint remote = stream.remote_endpoint(ignored);
        {
            std::lock_guard lock(mutex_);
            serving_[remote] = allowed->user;
        }
        struct Forget {
            AccountGate& gate;
            const asio::ip::tcp::endpoint& remote;
            ~Forget() {
                std::lock_guard lock(gate.mutex_);
                gate.serving_.erase(remote);
            }
        } forget{*this, remote};
        co_return co_await inner(stream, buffer, request);
    }
    if (const auto* failed = std::get_if<Accounts::Failed>(&*verdict)) {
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
