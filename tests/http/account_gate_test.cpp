// The account gate through the real HTTP server, with an authenticator whose answers the test
// decides: what each verdict is answered with, what reaches the handler behind the gate, which
// requests cost a password hash, and how waiting for a turn ends.
#include "http/account_gate.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio.hpp>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "console/fake_controller.h"
#include "http/response_writer.h"
#include "support/loopback_server.h"

namespace velmo {
namespace {

using namespace std::chrono_literals;
using test::CapturedLog;
using test::RawClient;
using test::ServingServer;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Credentials are the Authorization value itself: "ok NAME" belongs to user NAME (after a hash),
// "remembered NAME" to user NAME without one, anything else fails after a hash.
class FakeAuthenticator : public Authenticator {
  public:
    Admission admit(std::string_view, std::string_view, Clock::time_point) override {
        std::lock_guard lock(mutex_);
        if (admission_) return *admission_;
        if (!holdTurns_) return HashNow{};
        if (waiting_ >= kMaxWaiting) return Busy{};
        ++waiting_;
        return WaitForTurn{};
    }
    Turn turn(std::string_view, Clock::time_point) override {
        std::lock_guard lock(mutex_);
        if (holdTurns_) return Turn::kWait;
        --waiting_;
        return Turn::kGo;
    }
    void withdraw(std::string_view) override {
        std::lock_guard lock(mutex_);
        --waiting_;
    }
    Verdict check(std::optional<std::string_view> authorization, std::string_view,
                  Clock::time_point) override {
        ++hashes;
        while (holdChecks) std::this_thread::sleep_for(1ms);
        const std::string_view value = authorization.value_or("");
        if (value.starts_with("ok ")) return Allowed{std::string(value.substr(3))};
        return Failed{std::string(value), 0s};
    }
    std::optional<Verdict> checkRemembered(std::optional<std::string_view> authorization,
                                           std::string_view, Clock::time_point) override {
        ++remembered;
        if (!authorization) return Missing{};
        if (authorization->starts_with("remembered ")) {
            return Allowed{std::string(authorization->substr(11))};
        }
        return std::nullopt;
    }
    bool remembersFailures() const override { return false; }

    // Every admission from now on is `admission`.
    void admitAs(Admission admission) {
        std::lock_guard lock(mutex_);
        admission_ = admission;
    }
    // While held, admitted attempts wait for their turn, kMaxWaiting at most.
    void holdTurns(bool hold) {
        std::lock_guard lock(mutex_);
        holdTurns_ = hold;
    }
    int waiting() const {
        std::lock_guard lock(mutex_);
        return waiting_;
    }

    static constexpr int kMaxWaiting = 64;
    std::atomic<int> hashes{0};
    std::atomic<bool> holdChecks{false};  // while set, a check that began does not end
    std::atomic<int> remembered{0};

  private:
    mutable std::mutex mutex_;
    std::optional<Admission> admission_;
    bool holdTurns_ = false;
    int waiting_ = 0;
};

// The handler behind the gate answers with the principal it was given.
HttpHandler answerWithPrincipal() {
    return [](RequestContext& context) -> boost::asio::awaitable<bool> {
        const std::string body =
            context.principal ? "user " + context.principal->user : "no principal";
        HeaderList headers;
        headers.emplace_back("Content-Length", std::to_string(body.size()));
        co_return co_await writeResponse(context.stream, context.request, 200, std::move(headers),
                                         body);
    };
}

class AccountGateTest : public ::testing::Test {
  protected:
    AccountGateTest() {
        auto authenticator = std::make_unique<FakeAuthenticator>();
        fake_ = authenticator.get();
        gate_ = std::make_shared<AccountGate>(std::move(authenticator));
        server_.emplace(gate_->guard(answerWithPrincipal()));
    }

    static std::string get(std::optional<std::string> authorization) {
        std::string request = "GET /x HTTP/1.1\r\nHost: h\r\n";
        if (authorization) request += "Authorization: " + *authorization + "\r\n";
        return request + "\r\n";
    }
    std::string ask(RawClient& client, std::optional<std::string> authorization) {
        client.send(get(std::move(authorization)));
        return client.readResponse();
    }

    FakeAuthenticator* fake_;
    std::shared_ptr<AccountGate> gate_;
    std::optional<ServingServer> server_;
};

// Each verdict's answer: the handler only for allowed credentials, with their user; 401 with the
// challenge and the sign-in page otherwise; a failure logged with the client's address.
TEST_F(AccountGateTest, EachVerdictIsAnsweredAsItSays) {
    struct Case {
        std::optional<std::string> authorization;
        std::string status;
        std::string body;
        std::optional<std::string> logged;
    } cases[] = {
        {std::nullopt, "HTTP/1.1 401 Unauthorized", "Sign-in needed", std::nullopt},
        {"ok alice", "HTTP/1.1 200 OK", "user alice", std::nullopt},
        {"remembered carol", "HTTP/1.1 200 OK", "user carol", std::nullopt},
        {"wrong", "HTTP/1.1 401 Unauthorized", "Sign-in needed",
         "login failed for user wrong from 127.0.0.1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.authorization.value_or("(none)"));
        CapturedLog log;
        RawClient client(server_->port());
        const std::string answer = ask(client, c.authorization);
        EXPECT_THAT(answer, StartsWith(c.status + "\r\n"));
        EXPECT_THAT(answer, HasSubstr(c.body));
        if (c.status.ends_with("401 Unauthorized")) {
            EXPECT_THAT(answer, HasSubstr("\r\nWWW-Authenticate: Basic realm=\"VelmoWebSrv\", "
                                          "charset=\"UTF-8\"\r\n"));
        }
        if (c.logged) {
            EXPECT_THAT(log.waitForCount(1), ::testing::Contains(*c.logged));
        } else {
            EXPECT_THAT(log.messages(), ::testing::IsEmpty());
        }
    }
}

// Credentials the authenticator remembers are served without a hash.
TEST_F(AccountGateTest, ARememberedCredentialCostsNoHash) {
    RawClient client(server_->port());
    for (int i = 0; i < 3; ++i) {
        EXPECT_THAT(ask(client, "remembered carol"), HasSubstr("user carol"));
    }
    EXPECT_EQ(fake_->hashes, 0);
}

// On one connection every request is judged by its own credentials: what an earlier request
// proved is taken again only for the very same credentials, and never outlives the connection.
TEST_F(AccountGateTest, EachRequestOnOneConnectionIsJudgedByItsOwnCredentials) {
    RawClient client(server_->port());
    EXPECT_THAT(ask(client, "ok alice"), HasSubstr("user alice"));
    EXPECT_THAT(ask(client, "ok alice"), HasSubstr("user alice"));
    EXPECT_EQ(fake_->hashes, 1) << "the connection's proved credentials cost no second hash";
    EXPECT_THAT(ask(client, "ok bob"), HasSubstr("user bob"));
    EXPECT_THAT(ask(client, std::nullopt), StartsWith("HTTP/1.1 401 Unauthorized\r\n"));
    EXPECT_THAT(ask(client, "wrong"), StartsWith("HTTP/1.1 401 Unauthorized\r\n"));
    EXPECT_THAT(ask(client, "remembered carol"), HasSubstr("user carol"));
    const std::string alice = ask(client, "ok alice");
    EXPECT_THAT(alice, HasSubstr("user alice"));
    EXPECT_THAT(alice, Not(HasSubstr("carol")));
    EXPECT_EQ(fake_->hashes, 4);

    RawClient another(server_->port());
    EXPECT_THAT(ask(another, "ok alice"), HasSubstr("user alice"));
    EXPECT_EQ(fake_->hashes, 5) << "a new connection proves its credentials anew";
}

// Refusals before any hash: 429 with the seconds left, rounded up; 503 when too many wait.
TEST_F(AccountGateTest, RefusedAdmissionsAreAnsweredWithWhenToComeBack) {
    struct Case {
        Authenticator::Admission admission;
        std::string status;
        std::string retryAfter;
    } cases[] = {
        {Authenticator::TooSoon{1500ms}, "HTTP/1.1 429 Too Many Requests", "2"},
        {Authenticator::TooSoon{10ms}, "HTTP/1.1 429 Too Many Requests", "1"},
        {Authenticator::Busy{}, "HTTP/1.1 503 Service Unavailable", "5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        fake_->admitAs(c.admission);
        RawClient client(server_->port());
        const std::string answer = ask(client, "ok alice");
        EXPECT_THAT(answer, StartsWith(c.status + "\r\n"));
        EXPECT_THAT(answer, HasSubstr("\r\nRetry-After: " + c.retryAfter + "\r\n"));
        // The connection carries the next request.
        fake_->admitAs(Authenticator::HashNow{});
        EXPECT_THAT(ask(client, "ok alice"), HasSubstr("user alice"));
    }
    EXPECT_EQ(fake_->hashes, 3);
}

// With 64 hashes waiting for their turn, one more is answered 503 at once; the waiting ones
// are checked and served once their turn comes.
TEST_F(AccountGateTest, WhenSixtyFourWaitTheNextIsTurnedAway) {
    fake_->holdTurns(true);
    std::vector<std::unique_ptr<RawClient>> waiting;
    for (int i = 0; i < FakeAuthenticator::kMaxWaiting; ++i) {
        waiting.push_back(std::make_unique<RawClient>(server_->port()));
        waiting.back()->send(get("ok user" + std::to_string(i)));
    }
    for (int i = 0; i < 200 && fake_->waiting() < FakeAuthenticator::kMaxWaiting; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(fake_->waiting(), FakeAuthenticator::kMaxWaiting);

    RawClient late(server_->port());
    const std::string answer = ask(late, "ok late");
    EXPECT_THAT(answer, StartsWith("HTTP/1.1 503 Service Unavailable\r\n"));
    EXPECT_THAT(answer, HasSubstr("\r\nRetry-After: 5\r\n"));
    EXPECT_EQ(fake_->hashes, 0);

    fake_->holdTurns(false);
    for (int i = 0; i < FakeAuthenticator::kMaxWaiting; ++i) {
        EXPECT_THAT(waiting[i]->readResponse(), HasSubstr("user user" + std::to_string(i)));
    }
    EXPECT_EQ(fake_->hashes, FakeAuthenticator::kMaxWaiting);
    EXPECT_EQ(fake_->waiting(), 0);
}

// The server may go (the service stopping) while one hash runs and another waits to: the running
// one ends first, the waiting one is dropped, and neither hands its verdict to a request that
// went with the server.
TEST_F(AccountGateTest, TheServerMayGoWhileAHashRuns) {
    fake_->holdChecks = true;
    RawClient running(server_->port());
    running.send(get("ok alice"));
    for (int i = 0; i < 500 && fake_->hashes == 0; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(fake_->hashes, 1);
    RawClient queued(server_->port());
    queued.send(get("ok bob"));
    std::this_thread::sleep_for(100ms);

    // The running check ends once the server has begun to go.
    std::thread release([this] {
        std::this_thread::sleep_for(300ms);
        fake_->holdChecks = false;
    });
    server_.reset();
    release.join();
    EXPECT_EQ(fake_->hashes, 1);
    gate_.reset();
    EXPECT_EQ(running.readAll(), "");
    EXPECT_EQ(queued.readAll(), "");
}

}  // namespace
}  // namespace velmo
