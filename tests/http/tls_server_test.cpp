// The HTTP server with TLS on, over loopback: a throwaway CA (tools/velmo_testlan/testca.py)
// signs the server's certificate, and clients that trust only that CA fetch files, open a
// WebSocket session, speak plain HTTP to the TLS port, or offer old protocol versions. Also the
// loader's answers to certificate and key files that cannot be used.
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "common/use_tuple.h"
#include "http/http_server.h"
#include "http/openssl_context.h"
#include "http/tls_context.h"
#include "router/request_router.h"
#include "support/loopback_server.h"
#include "support/test_ca.h"

namespace velmo {
namespace {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
namespace fs = std::filesystem;
using asio::ip::tcp;
using test::RawClient;
using test::TestCa;

// A blocking-looking TLS client: each step runs on the client's own loop, for at most 10 s.
class TlsClient {
  public:
    // `version`: the only protocol version offered (TLS1_1_VERSION ...), 0 for the defaults.
    TlsClient(std::uint16_t port, const fs::path& ca, int version = 0)
        : context_(clientContext(ca, version)), stream_(io_, context_) {
        stream_.set_verify_callback(ssl::host_name_verification("127.0.0.1"));
        stream_.next_layer().connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    }

    boost::system::error_code handshake() {
        return run([this]() -> asio::awaitable<boost::system::error_code> {
            auto [ec] = co_await stream_.async_handshake(ssl::stream_base::client, kUseTuple);
            co_return ec;
        });
    }

    void send(std::string bytes) {
        run([&]() -> asio::awaitable<bool> {
            auto [ec, n] = co_await asio::async_write(stream_, asio::buffer(bytes), kUseTuple);
            co_return !ec;
        });
    }

    // Reads until `done` says the bytes so far are enough, or the stream ends.
    template <class Done>
    std::string readUntil(Done done) {
        return run([&]() -> asio::awaitable<std::string> {
            std::string out;
            char chunk[16384];
            while (!done(out)) {
                auto [ec, n] = co_await stream_.async_read_some(asio::buffer(chunk), kUseTuple);
                out.append(chunk, n);
                if (ec) break;
            }
            co_return out;
        });
    }

    // One HTTP response: the head, then Content-Length bytes of body.
    std::string readResponse() {
        return readUntil([](const std::string& out) {
            const auto headEnd = out.find("\r\n\r\n");
            if (headEnd == std::string::npos) return false;
            const std::string length = test::headerValue(out, "Content-Length");
            return out.size() >= headEnd + 4 + (length.empty() ? 0 : std::stoul(length));
        });
    }

  private:
    // The context is complete before the stream is made: a stream takes its settings then.
    static ssl::context clientContext(const fs::path& ca, int version) {
        ssl::context context(ssl::context::tls_client);
        context.set_verify_mode(ssl::verify_peer);
        context.load_verify_file(ca.string());
        if (version != 0) {
            // The client is willing to go as low as asked; the refusal must come from the server.
            SSL_CTX_set_security_level(context.native_handle(), 0);
            SSL_CTX_set_cipher_list(context.native_handle(), "DEFAULT:@SECLEVEL=0");
            SSL_CTX_set_min_proto_version(context.native_handle(), version);
            SSL_CTX_set_max_proto_version(context.native_handle(), version);
        }
        return context;
    }

    template <class Task>
    typename std::invoke_result_t<Task>::value_type run(Task task) {
        using Result = typename std::invoke_result_t<Task>::value_type;
        std::optional<Result> result;
        asio::co_spawn(io_, task(), [&](std::exception_ptr e, Result value) {
            if (e) std::rethrow_exception(e);
            result = std::move(value);
        });
        io_.restart();
        io_.run_for(std::chrono::seconds(10));
        if (!result) throw std::runtime_error("the TLS client's step did not finish in time");
        return *result;
    }

    asio::io_context io_;
    ssl::context context_;
    ssl::stream<tcp::socket> stream_;
};

std::string maskedTextFrame(const std::string& payload) {
    // A zero mask leaves the payload as it is; the mask bit is what the server checks.
    return std::string("\x81") + static_cast<char>(0x80 | payload.size()) + std::string(4, '\0') +
           payload;
}

class TlsServerTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ca_ = new TestCa;
        auto loaded = loadTlsContext(ca_->file("server.pem"), ca_->file("server.key"));
        ASSERT_TRUE(std::holds_alternative<std::shared_ptr<TlsContext>>(loaded))
            << std::get<std::string>(loaded);
        // Nothing on "/" (a survey) is asked for here; the console echoes one message.
        server_ = new HttpServer(
            mux(
                ca_->folder().string(),
                [](RequestContext&) -> asio::awaitable<bool> { co_return false; },
                [](WebSocketConnection& ws, const RequestContext&) -> asio::awaitable<void> {
                    std::string message;
                    auto [ec, n] = co_await ws.readSome(message, 100);
                    const std::vector<std::string> reply{ws.target() + " got " + message};
                    if (!ec) co_await ws.writeTexts(reply);
                    co_await ws.close();
                },
                {}),
            2, handshakeLimits());
        auto context = std::get<std::shared_ptr<TlsContext>>(loaded);
        // As on a system whose OpenSSL policy still allows TLS 1.0 and 1.1 (Debian's does not):
        // then only the server's own minimum version keeps them out.
        SSL_CTX_set_security_level(context->ssl.native_handle(), 0);
        server_->useTls(context);
        ASSERT_FALSE(server_->listen(tcp::endpoint(asio::ip::address_v4::loopback(), 0)));
        serving_ = new std::thread([] { server_->serve(); });
    }
    static void TearDownTestSuite() {
        server_->stop();
        serving_->join();
        delete serving_;
        delete server_;
        delete ca_;
    }

    // The handshake's time limit, shorter than the service's for the test that waits it out.
    static HttpServerLimits handshakeLimits() {
        HttpServerLimits limits;
        limits.tlsHandshake = kHandshakeTime;
        return limits;
    }
    static constexpr std::chrono::milliseconds kHandshakeTime{1000};

    static TlsClient connected(int version = 0) {
        return TlsClient(server_->port(), ca_->file("ca.pem"), version);
    }

    static inline TestCa* ca_ = nullptr;
    static inline HttpServer* server_ = nullptr;
    static inline std::thread* serving_ = nullptr;
};

TEST_F(TlsServerTest, ServesEmbeddedFilesOnOnePersistentConnection) {
    TlsClient client = connected();
    ASSERT_FALSE(client.handshake());
    // The logo takes several blocks, each written as records of its own.
    const std::pair<const char*, std::size_t> files[] = {{"/embed/frontPage.css", 1107},
                                                         {"/embed/VelmoLogo.png", 278207},
                                                         {"/embed/frontPage.js", 119}};
    for (const auto& [target, size] : files) {
        SCOPED_TRACE(target);
        client.send(std::string("GET ") + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        const std::string response = client.readResponse();
        EXPECT_EQ(test::statusLine(response), "HTTP/1.1 200 OK");
        EXPECT_EQ(test::bodyOf(response).size(), size);
    }
}

// Under TLS every answer also tells the browser to keep to https (HSTS), besides the headers
// that forbid framing and sniffing.
TEST_F(TlsServerTest, EveryAnswerCarriesHsts) {
    const std::string host = "Host: 127.0.0.1:" + std::to_string(server_->port()) + "\r\n";
    const std::pair<std::string, std::string> cases[] = {
        {"GET /embed/frontPage.css HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 200 OK"},
        {"GET /missing.txt HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 404 Not Found"},
        {"GET /K1/ HTTP/1.1\r\n" + host +
             "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n",
         "HTTP/1.1 403 Forbidden"},
        {"GARBAGE\r\n\r\n", "HTTP/1.1 400 Bad Request"},
    };
    for (const auto& [request, status] : cases) {
        SCOPED_TRACE(request.substr(0, 30));
        TlsClient client = connected();
        ASSERT_FALSE(client.handshake());
        client.send(request);
        const std::string response = client.readUntil(
            [](const std::string& out) { return out.find("\r\n\r\n") != std::string::npos; });
        EXPECT_EQ(test::statusLine(response), status);
        EXPECT_EQ(test::headerValue(response, "Strict-Transport-Security"), "max-age=31536000");
        EXPECT_EQ(test::headerValue(response, "X-Frame-Options"), "DENY");
        EXPECT_EQ(test::headerValue(response, "Content-Security-Policy"), "frame-ancestors 'none'");
        EXPECT_EQ(test::headerValue(response, "X-Content-Type-Options"), "nosniff");
    }
}

// A client that connects and sends nothing, or starts a handshake and stalls, loses its
// connection once the handshake's time is up, not at the request head's 30 s.
TEST_F(TlsServerTest, AHandshakeNotFinishedInTimeIsClosed) {
    const std::string starts[] = {"", std::string("\x16\x03\x01\x02\x00\x01", 6)};
    for (const std::string& start : starts) {
        SCOPED_TRACE(start.size());
        RawClient client(server_->port());
        const auto began = std::chrono::steady_clock::now();
        if (!start.empty()) client.send(start);
        EXPECT_TRUE(client.closedByPeer());  // RawClient waits 5 s at most
        const auto waited = std::chrono::steady_clock::now() - began;
        EXPECT_GE(waited, kHandshakeTime - std::chrono::milliseconds(50));
        EXPECT_LT(waited, std::chrono::seconds(4));
    }
}

TEST_F(TlsServerTest, AWebSocketSessionRunsOverTls) {
    TlsClient client = connected();
    ASSERT_FALSE(client.handshake());
    const std::string host = "127.0.0.1:" + std::to_string(server_->port());
    client.send("GET /console?ip=192.0.2.10 HTTP/1.1\r\nHost: " + host +
                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
                "Origin: https://" +
                host + "\r\n\r\n" + maskedTextFrame("hello"));
    const std::string answer = "/console?ip=192.0.2.10 got hello";
    const std::string expectedFrames = std::string("\x81") + static_cast<char>(answer.size()) +
                                       answer + std::string("\x88\x02\x03\xe8", 4);
    const std::string received = client.readUntil([&](const std::string& out) {
        const auto headEnd = out.find("\r\n\r\n");
        return headEnd != std::string::npos && out.size() >= headEnd + 4 + expectedFrames.size();
    });
    EXPECT_EQ(test::statusLine(received), "HTTP/1.1 101 Switching Protocols");
    EXPECT_EQ(test::bodyOf(received), expectedFrames);
}

TEST_F(TlsServerTest, PlainHttpToTheTlsPortGetsNoAnswer) {
    RawClient client(server_->port());
    client.send("GET /embed/frontPage.css HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    const std::string received = client.readAll();
    EXPECT_EQ(received.find("HTTP/"), std::string::npos) << received;
}

TEST_F(TlsServerTest, OnlyTls12AndLaterAreAccepted) {
    const std::pair<int, bool> cases[] = {{TLS1_VERSION, false},
                                          {TLS1_1_VERSION, false},
                                          {TLS1_2_VERSION, true},
                                          {TLS1_3_VERSION, true}};
    for (const auto& [version, accepted] : cases) {
        SCOPED_TRACE(version);
        TlsClient client = connected(version);
        const auto ec = client.handshake();
        EXPECT_EQ(!ec, accepted) << ec.message();
        if (!accepted) continue;
        client.send("GET /embed/frontPage.js HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        EXPECT_EQ(test::statusLine(client.readResponse()), "HTTP/1.1 200 OK");
    }
}

// Files that cannot make a TLS context give one line naming the file and the reason.
TEST(TlsContextLoading, NamesTheFileThatCannotBeUsed) {
    const TestCa ca;
    const std::string cert = ca.file("server.pem").string();
    const std::string key = ca.file("server.key").string();
    const std::string missing = ca.file("missing.pem").string();
    const std::string garbage = ca.folder().write("garbage.pem", "not a PEM file\n").string();
    struct Case {
        std::string cert, key;
        std::string expected;  // the whole line, or its start up to ": "; empty: it loads
    };
    const Case cases[] = {
        {cert, key, ""},
        {missing, key, "TLS: cannot load certificate " + missing + ": no such file or directory"},
        {garbage, key, "TLS: cannot load certificate " + garbage + ": "},
        {cert, missing, "TLS: cannot load private key " + missing + ": no such file or directory"},
        {cert, garbage, "TLS: cannot load private key " + garbage + ": "},
        // A real key, of another certificate: the CA's.
        {cert, ca.file("ca.key").string(),
         "TLS: the private key " + ca.file("ca.key").string() + " does not match the certificate " +
             cert},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cert + " " + c.key);
        const auto loaded = loadTlsContext(c.cert, c.key);
        if (c.expected.empty()) {
            EXPECT_TRUE(std::holds_alternative<std::shared_ptr<TlsContext>>(loaded));
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<std::string>(loaded));
        const std::string& line = std::get<std::string>(loaded);
        if (c.expected.ends_with(": ")) {
            // OpenSSL's reason follows, on the same line.
            EXPECT_EQ(line.substr(0, c.expected.size()), c.expected);
            EXPECT_GT(line.size(), c.expected.size());
            EXPECT_EQ(line.find('\n'), std::string::npos);
        } else {
            EXPECT_EQ(line, c.expected);
        }
    }
}

}  // namespace
}  // namespace velmo
