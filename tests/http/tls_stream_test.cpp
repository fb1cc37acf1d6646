// HttpStream over the TLS channel, on one loopback connection with an Asio TLS client at the
// other end: what a write gathers into records reaches the client whole and in order, through
// the calls that do not wait and the asynchronous ones, also when the socket takes only part;
// bytes already decrypted are read without new data from the socket; a client that stops
// reading still trips the write stall limit; a WebSocket reader finds frames of records that
// have arrived without waiting for more.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <array>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "common/use_tuple.h"
#include "http/http_stream.h"
#include "http/tls_context.h"
#include "http/write_all.h"
#include "support/test_ca.h"
#include "websocket/websocket_connection.h"

namespace velmo {
namespace {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using asio::ip::tcp;
using boost::system::error_code;

// Bytes whose every position differs from its neighbours', so that a lost, doubled or moved
// byte shows.
std::string patterned(std::size_t size, std::size_t seed = 0) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i + seed) * 131 + (i + seed) / 251);
    }
    return bytes;
}

// One accepted connection: the server's end an HttpStream over the TLS channel (in non-blocking
// mode, as the HTTP server's are), the client's an Asio TLS stream; both handshakes done.
class TlsStreamTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ca_ = new test::TestCa;
        auto loaded =
            loadTlsContext(ca_->file("server.pem").string(), ca_->file("server.key").string());
        ASSERT_TRUE(std::holds_alternative<std::shared_ptr<TlsContext>>(loaded));
        context_ = new std::shared_ptr<TlsContext>(std::get<std::shared_ptr<TlsContext>>(loaded));
    }
    static void TearDownTestSuite() {
        delete context_;
        delete ca_;
    }

    // `bufferSize`: SO_SNDBUF of the server's socket and SO_RCVBUF of the client's, 0 for the
    // system's; small ones make the socket take a large write in parts.
    void connect(int bufferSize = 0) {
        tcp::acceptor acceptor(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
        tcp::socket clientSocket(io_);
        if (bufferSize != 0) {
            clientSocket.open(tcp::v4());
            clientSocket.set_option(asio::socket_base::receive_buffer_size(bufferSize));
        }
        clientSocket.connect(acceptor.local_endpoint());
        tcp::socket serverSocket = acceptor.accept();
        if (bufferSize != 0) {
            serverSocket.set_option(asio::socket_base::send_buffer_size(bufferSize));
        }
        server_.emplace(makeTlsChannel(**context_, std::move(serverSocket)));
        error_code ec;
        server_->non_blocking(true, ec);
        client_.emplace(std::move(clientSocket), clientContext_);
        error_code serverError, clientError;
        run([&]() -> asio::awaitable<void> {
            std::tie(serverError) = co_await server_->async_handshake(kUseTuple);
        });
        run([&]() -> asio::awaitable<void> {
            std::tie(clientError) =
                co_await client_->async_handshake(ssl::stream_base::client, kUseTuple);
        });
        ASSERT_TRUE(io_.run_for(std::chrono::seconds(10)) > 0);
        ASSERT_FALSE(serverError) << serverError.message();
        ASSERT_FALSE(clientError) << clientError.message();
    }

    // Starts `task` (a lambda that makes a coroutine); co_spawn keeps the lambda, whose captures
    // the coroutine uses, alive until it ends.
    template <class Task>
    void run(Task task) {
        asio::co_spawn(io_, std::move(task), [](std::exception_ptr e) {
            if (e) std::rethrow_exception(e);
        });
    }
    void runFor(std::chrono::milliseconds time) {
        io_.restart();
        io_.run_for(time);
    }

    // Reads `size` bytes on the client, starting after `delay`.
    asio::awaitable<std::string> clientReads(std::size_t size,
                                             std::chrono::milliseconds delay = {}) {
        if (delay.count() > 0) {
            asio::steady_timer pause(io_, delay);
            co_await pause.async_wait(kUseTuple);
        }
        std::string got(size, '\0');
        auto [ec, n] = co_await asio::async_read(*client_, asio::buffer(got), kUseTuple);
        got.resize(n);
        co_return got;
    }

    static ssl::context makeClientContext() {
        ssl::context context(ssl::context::tls_client);
        context.set_verify_mode(ssl::verify_none);
        return context;
    }

    static inline test::TestCa* ca_ = nullptr;
    static inline std::shared_ptr<TlsContext>* context_ = nullptr;
    asio::io_context io_{1};
    ssl::context clientContext_ = makeClientContext();
    std::optional<HttpStream> server_;
    std::optional<ssl::stream<tcp::socket>> client_;
};

// Each write's pieces, by size: a frame's header and payload, a response head and a block
// larger than a record, many small frames (more pieces than one record gathers), a first piece
// that fills a record alone, empty pieces between others. Written through writeAll (the calls
// that do not wait first) and through Asio's async_write (the asynchronous call alone).
TEST_F(TlsStreamTest, GatheredWritesArriveWholeAndInOrder) {
    std::vector<std::size_t> manySmall;
    for (int i = 0; i < 40; ++i) manySmall.insert(manySmall.end(), {2, 7});
    const std::vector<std::vector<std::size_t>> cases = {
        {2, 100}, {4, 20000}, manySmall, {300, 70000}, {17000, 3, 5}, {0, 5, 0, 9, 0}, {1}};
    connect();
    for (const bool waitsOnly : {false, true}) {
        for (const auto& sizes : cases) {
            SCOPED_TRACE(::testing::Message() << "pieces " << sizes.size() << ", first " << sizes[0]
                                              << (waitsOnly ? ", async_write" : ""));
            std::vector<std::string> pieces;
            std::vector<asio::const_buffer> buffers;
            std::string expected;
            for (std::size_t size : sizes) {
                pieces.push_back(patterned(size, expected.size()));
                expected += pieces.back();
            }
            for (const std::string& piece : pieces) buffers.push_back(asio::buffer(piece));
            error_code writeError;
            std::string got;
            run([&]() -> asio::awaitable<void> {
                if (waitsOnly) {
                    std::tie(writeError, std::ignore) =
                        co_await asio::async_write(*server_, buffers, kUseTuple);
                } else {
                    writeError = co_await writeAll(*server_, buffers);
                }
            });
            run([&]() -> asio::awaitable<void> { got = co_await clientReads(expected.size()); });
            runFor(std::chrono::seconds(10));
            EXPECT_FALSE(writeError) << writeError.message();
            EXPECT_TRUE(got == expected) << "got " << got.size() << " of " << expected.size();
        }
    }
}

// A socket that takes only part of a write leaves part of a record with OpenSSL: the next write,
// handed the same pieces, must finish that record, and nothing else (a close frame) may be cut
// into it meanwhile.
TEST_F(TlsStreamTest, PartialWritesUnderAFullSocketBufferKeepEveryByte) {
    connect(16 * 1024);
    std::vector<std::string> pieces;
    std::vector<asio::const_buffer> buffers;
    std::string expected;
    for (int frame = 0; frame < 2048; ++frame) {
        pieces.push_back(patterned(4, expected.size()));
        expected += pieces.back();
        pieces.push_back(patterned(1020, expected.size()));
        expected += pieces.back();
    }
    for (const std::string& piece : pieces) buffers.push_back(asio::buffer(piece));

    // Without waiting, until the socket takes no more.
    boost::beast::buffers_suffix<std::vector<asio::const_buffer>> rest(buffers);
    error_code ec;
    std::size_t sentAtOnce = 0;
    while (!ec) {
        const std::size_t n = server_->write_some(rest, ec);
        rest.consume(n);
        sentAtOnce += n;
    }
    ASSERT_EQ(ec, asio::error::would_block);
    ASSERT_LT(sentAtOnce, expected.size());
    EXPECT_EQ(server_->writeNow(asio::buffer("\x88\x02\x03\xe8", 4), ec), 0u);
    EXPECT_EQ(ec, asio::error::would_block);

    error_code writeError;
    std::string got;
    run([&]() -> asio::awaitable<void> { writeError = co_await writeAll(*server_, rest); });
    run([&]() -> asio::awaitable<void> {
        got = co_await clientReads(expected.size(), std::chrono::milliseconds(100));
    });
    runFor(std::chrono::seconds(20));
    EXPECT_FALSE(writeError) << writeError.message();
    EXPECT_TRUE(got == expected) << "got " << got.size() << " of " << expected.size();
}

TEST_F(TlsStreamTest, AClientThatStopsReadingTripsTheWriteStallLimit) {
    connect(16 * 1024);
    const std::string large = patterned(8 * 1024 * 1024);
    const std::string header(4, '\x82');
    const std::array<asio::const_buffer, 2> frame{asio::buffer(header), asio::buffer(large)};
    constexpr auto kLimit = std::chrono::milliseconds(300);
    error_code writeError;
    run([&]() -> asio::awaitable<void> {
        writeError = co_await writeAll(*server_, frame, kLimit);
    });
    const auto began = std::chrono::steady_clock::now();
    runFor(std::chrono::seconds(10));
    EXPECT_EQ(writeError, asio::error::timed_out) << writeError.message();
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
}

// A record larger than the first read: the rest is decrypted and waits in the channel, where the
// socket shows nothing. A read that does not wait takes it, and a wait for readability ends at
// once.
TEST_F(TlsStreamTest, BytesAlreadyDecryptedAreReadWithoutNewSocketData) {
    connect();
    const std::string sent = patterned(3000);
    run([&]() -> asio::awaitable<void> {
        co_await asio::async_write(*client_, asio::buffer(sent), kUseTuple);
    });
    std::string first(100, '\0');
    run([&]() -> asio::awaitable<void> {
        auto [ec, n] = co_await server_->async_read_some(asio::buffer(first), kUseTuple);
        first.resize(n);
    });
    runFor(std::chrono::seconds(10));
    ASSERT_EQ(first, sent.substr(0, 100));

    bool readable = false;
    run([&]() -> asio::awaitable<void> {
        auto [ec] = co_await server_->async_wait_readable(kUseTuple);
        readable = !ec;
    });
    runFor(std::chrono::seconds(2));
    EXPECT_TRUE(readable);

    error_code ec;
    EXPECT_GE(server_->available(ec), sent.size() - 100);
    std::string rest(4096, '\0');
    const std::size_t n = server_->read_some(asio::buffer(rest), ec);
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_EQ(rest.substr(0, n), sent.substr(100));
    server_->read_some(asio::buffer(rest), ec);
    EXPECT_EQ(ec, asio::error::would_block);
}

// Frames in two records that have both arrived: a reader that took the first record's frame
// finds the next frames without waiting, although the first read returned less than it asked
// for (on TLS a short read ends a record, not what has arrived).
TEST_F(TlsStreamTest, AWebSocketReaderTakesFramesOfRecordsThatHaveArrived) {
    connect();
    const auto masked = [](const std::string& payload) {
        return std::string("\x82") + static_cast<char>(0x80 | payload.size()) +
               std::string(4, '\0') + payload;
    };
    const std::string firstRecord = masked("one");
    const std::string secondRecord = masked("two") + masked("three");
    run([&]() -> asio::awaitable<void> {
        co_await asio::async_write(*client_, asio::buffer(firstRecord), kUseTuple);
        co_await asio::async_write(*client_, asio::buffer(secondRecord), kUseTuple);
    });
    runFor(std::chrono::seconds(5));

    WebSocketConnection ws(std::move(*server_), "/");
    std::vector<std::string> got;
    run([&]() -> asio::awaitable<void> {
        std::string payload;
        auto [ec, n] = co_await ws.readSome(payload, 100);
        got.push_back(payload);
        for (int i = 0; i < 2 && !ec; ++i) {
            EXPECT_TRUE(ws.mayHaveArrived());
            std::tie(ec, n) = co_await ws.readArrived(payload, 100);
            got.push_back(payload);
        }
    });
    runFor(std::chrono::seconds(5));
    EXPECT_EQ(got, (std::vector<std::string>{"one", "two", "three"}));
}

}  // namespace
}  // namespace velmo
