/*
 * Accepts TCP connections and runs each one as a coroutine that reads requests and passes them to
 * the handler. listen must succeed before serve, which blocks its caller until the server stops
 * and then returns the fatal accept error, if there was one. acceptLoop runs on the first loop and
 * deals connections out to all loops in turn; a session stays on the loop it was given. Since one
 * thread runs each loop, a handler that blocks holds up the other sessions of its loop.
 */
#include "web/http_server.h"

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <chrono>
#include <thread>

#include "common/logger.h"
#include "web/listen_options.h"
#include "web/response_head.h"

namespace velmo {
namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

// With this token an awaited operation returns its error code as part of a tuple instead of
// throwing, so the loops below can decide for themselves which errors end them.
constexpr auto kUseTuple = asio::as_tuple(asio::use_awaitable);

// Requests carry no body we need; a large one is refused rather than buffered.
constexpr std::uint64_t kBodyLimit = 1 << 20;
// One MiB for the request line and the header fields together. Beyond it the parser reports
// header_limit, which answerForParseError turns into a 431.
constexpr std::uint32_t kHeaderLimit = 1 << 20;

// The cast to unsigned char matters: std::tolower is undefined for negative values, which a plain
// char may hold.
std::string lowerFirst(std::string text) {
    if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

// ":PORT", the way listen addresses are written in error texts.
std::string portText(std::uint16_t port) {
    std::string text(1, ':');
    text += std::to_string(port);
    return text;
}

// Accept failures that pass once resources are free again: the server waits and retries.
bool isTemporaryAcceptError(const boost::system::error_code& ec) {
    namespace e = asio::error;
    return ec == e::no_descriptors || ec == e::no_buffer_space || ec == e::no_memory ||
           ec == e::connection_aborted || ec == e::connection_reset || ec == e::interrupted ||
           ec == e::try_again || ec == boost::system::errc::too_many_files_open_in_system;
}

// The 431 and 413 texts carry no Content-Length, so their body ends where the connection does;
// session must close after sending one.
std::string_view answerForParseError(const boost::system::error_code& ec) {
    if (ec == http::error::header_limit) {
        return "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: text/plain; "
               "charset=utf-8\r\nConnection: close\r\n\r\n431 Request Header Fields Too Large";
    }
    if (ec == http::error::body_limit) {
        return "HTTP/1.1 413 Request Entity Too Large\r\nContent-Type: text/plain; "
               "charset=utf-8\r\nConnection: close\r\n\r\n413 Request Entity Too Large";
    }
    return kBadRequestAnswer;
}

}  // namespace

// At least one loop is made even when `loops` is 0, because the acceptor and serve use loops_[0].
// The acceptor's initialiser reads loops_, so loops_ must be declared before acceptor_ in the
// class.
HttpServer::HttpServer(HttpHandler handler, unsigned loops)
    : handler_(std::move(handler)),
      loops_([&] {
          std::vector<std::unique_ptr<asio::io_context>> v;
          for (unsigned i = 0; i < std::max(1u, loops); ++i) {
              v.push_back(std::make_unique<asio::io_context>(1));
          }
          return v;
      }()),
      acceptor_(*loops_[0]) {}

HttpServer::~HttpServer() = default;

std::optional<std::string> HttpServer::listen(std::uint16_t port) {
    // Prefer one dual-stack socket, which takes IPv4 connections too; fall back to IPv4 alone on
    // hosts without IPv6.
    boost::system::error_code ec;
    // The probe only finds out whether an IPv6 socket can be opened; it is never bound, and it is
    // closed before the real acceptor is set up.
    tcp::acceptor probe(*loops_[0]);
    probe.open(tcp::v6(), ec);
    if (!ec) {
        probe.close();
        return listen(tcp::endpoint(tcp::v6(), port));
    }
    return listen(tcp::endpoint(tcp::v4(), port));
}

std::optional<std::string> HttpServer::listen(const tcp::endpoint& endpoint) {
    // Error texts need the requested port until the bind succeeds. Port 0 lets the system choose,
    // so the text is renewed at the end with the port really bound.
    listenText_ = portText(endpoint.port());
    boost::system::error_code ec;
    const auto fail = [&](std::string_view op) -> std::optional<std::string> {
        acceptor_.close();
        return "listen tcp " + listenText_ + ": " + std::string(op) + ": " + lowerFirst(ec.message());
    };
    acceptor_.open(endpoint.protocol(), ec);
    if (ec) return fail("socket");
    // Dual-stack mode has to be chosen before bind; with it, IPv4 peers reach the IPv6 socket too.
    if (endpoint.protocol() == tcp::v6()) acceptor_.set_option(asio::ip::v6_only(false), ec);
    setListenOptions(acceptor_);
    acceptor_.bind(endpoint, ec);
    if (ec) return fail("bind");
    acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return fail("listen");
    listenText_ = portText(port());
    return std::nullopt;
}

std::uint16_t HttpServer::port() const {
    boost::system::error_code ec;
    // When the acceptor has no local address, the error form returns an empty endpoint, so the
    // result is 0 rather than an exception.
    return acceptor_.local_endpoint(ec).port();
}

std::optional<std::string> HttpServer::serve() {
    asio::co_spawn(*loops_[0], acceptLoop(), asio::detached);

    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
    std::vector<std::thread> threads;
    // The first loop runs on the calling thread, so n loops need n - 1 threads. The guards keep
    // run() from returning on a loop that has no connection yet; the first loop has the pending
    // accept to keep it busy.
    for (std::size_t i = 1; i < loops_.size(); ++i) {
        guards.push_back(asio::make_work_guard(*loops_[i]));
        threads.emplace_back([loop = loops_[i].get()] { loop->run(); });
    }
    loops_[0]->run();
    // The first loop can also run out of work by itself, when the accept loop ends. The guarded
    // loops would then run on and the joins would never return, so they are stopped here first.
    stop();
    for (auto& t : threads) t.join();
    return fatalError_;
}

void HttpServer::stop() {
    // Handlers still queued are left undone, and suspended sessions do not resume. Nothing
    // restarts the loops, so a stopped server can't serve again.
    for (auto& loop : loops_) loop->stop();
}

asio::awaitable<void> HttpServer::acceptLoop() {
    std::size_t next = 0;
    auto backoff = 0ms;
    asio::steady_timer pause(*loops_[0]);
    for (;;) {
        // The socket is created on the executor of the loop that will run its session. With three
        // loops the targets go 0, 1, 2, 0; a failed accept uses up a turn as well.
        asio::io_context& target = *loops_[next++ % loops_.size()];
        auto [ec, socket] = co_await acceptor_.async_accept(target.get_executor(), kUseTuple);
        if (ec == asio::error::operation_aborted) co_return;
        if (ec && isTemporaryAcceptError(ec)) {
            // Repeated failures wait 5, 10, 20 ms and so on up to 640, then 1000 ms each time. An
            // accepted connection resets the wait.
            backoff = backoff == 0ms ? 5ms : std::min(backoff * 2, std::chrono::milliseconds(1s));
            logLine("http: Accept error: accept tcp " + listenText_ + ": " + lowerFirst(ec.message()) +
                    "; retrying in " + std::to_string(backoff.count()) + "ms");
            pause.expires_after(backoff);
            co_await pause.async_wait(kUseTuple);
            continue;
        }
        if (ec) {
            fatalError_ = "accept tcp " + listenText_ + ": " + lowerFirst(ec.message());
            stop();
            co_return;
        }
        backoff = 0ms;
        boost::system::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        // The peer's address is read before the socket moves into the session, because the
        // completion handler needs it for its log line. That handler keeps a std::exception from
        // one session from leaving run() and ending the loop.
        auto remote = socket.remote_endpoint(ignored);
        asio::co_spawn(target, session(std::move(socket)), [remote](std::exception_ptr e) {
            if (!e) return;
            try {
                std::rethrow_exception(e);
            } catch (const std::exception& ex) {
                logLine("http: panic serving " + remote.address().to_string() + ":" +
                        std::to_string(remote.port()) + ": " + ex.what());
            }
        });
    }
}

asio::awaitable<void> HttpServer::session(tcp::socket socket) {
    // The buffer outlives the single request: a read may take in bytes of the next one, which must
    // be there for the next parser. The handler gets it too, for bytes that follow an upgrade
    // request.
    boost::beast::flat_buffer buffer;
    for (;;) {
        // A Beast parser reads one message only, so each request gets a fresh one with its limits
        // set again.
        http::request_parser<http::string_body> parser;
        parser.header_limit(kHeaderLimit);
        parser.body_limit(kBodyLimit);
        auto [ec, n] = co_await http::async_read(socket, buffer, parser, kUseTuple);
        if (ec) {
            // A peer that closes between requests, or mid-request, just ends the connection.
            const bool peerGone = ec == http::error::end_of_stream ||
                                  ec == http::error::partial_message || ec == asio::error::eof ||
                                  ec == asio::error::connection_reset ||
                                  ec == asio::error::operation_aborted || !parser.got_some();
            if (!peerGone) {
                co_await asio::async_write(socket, asio::buffer(answerForParseError(ec)), kUseTuple);
            }
            break;
        }
        HttpRequest request = parser.release();
        if (!co_await handler_(socket, buffer, request)) break;
    }
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    socket.close(ignored);
}

}  // namespace velmo
