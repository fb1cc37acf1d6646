#include "http/http_server.h"

#include <algorithm>
#include <array>
#include <boost/asio.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <thread>

#include "common/ascii.h"
#include "common/logger.h"
#include "common/memory_release.h"
#include "common/panic_text.h"
#include "common/use_tuple.h"
#include "http/connection_deadline.h"
#include "http/edge_metrics.h"
#include "http/listen_options.h"
#include "http/request_reader.h"
#include "http/response_head.h"
#include "http/tls_context.h"
#include "http/write_all.h"

namespace velmo {
namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

using Clock = ConnectionDeadline::Clock;

// A request head must be complete this long after the connection opened, or after its first
// byte on a persistent connection; a persistent connection may wait this long for that byte.
constexpr std::chrono::seconds kHeadTimeout{30};
constexpr std::chrono::seconds kIdleTimeout{60};
// How long, and how much, a refused request's remainder is read and dropped before closing.
constexpr std::chrono::seconds kDrainTime{2};
constexpr std::size_t kDrainLimit = 256 * 1024;
// What a plain connection waiting for its next request holds to read the request's start into.
constexpr std::size_t kIdleGulpSize = 512;

// Reads what has arrived, up to one read's worth, into `buffer`; asio::error::timed_out once
// `deadline` has passed. Bytes that are already there are taken without waiting.
asio::awaitable<boost::system::error_code> readBefore(HttpStream& stream,
                                                      boost::beast::flat_buffer& buffer,
                                                      const ConnectionDeadline& deadline) {
    if (stream.non_blocking()) {
        boost::system::error_code ec;
        const std::size_t n = stream.read_some(buffer.prepare(kRequestReadSize), ec);
        buffer.commit(n);
        if (ec != asio::error::would_block) co_return ec;
    }
    if (deadline.passed()) co_return boost::system::error_code(asio::error::timed_out);
    auto [ec, n] = co_await stream.async_read_some(buffer.prepare(kRequestReadSize), kUseTuple);
    buffer.commit(n);
    co_return deadline.passed() ? boost::system::error_code(asio::error::timed_out) : ec;
}

// Between requests: waits until the next request's first bytes may be read, or the deadline
// (asio::error::timed_out). A connection that has to wait gives its read buffer back first, so an
// idle connection holds none. A plain connection waits in a small read of its own, which takes
// the first bytes as they come; a wait for readiness alone would cost the poller a change of its
// registration on every request. On TLS the channel waits for the socket (it holds no buffer).
asio::awaitable<boost::system::error_code> idleUntilReadable(HttpStream& stream,
                                                             boost::beast::flat_buffer& buffer,
                                                             const ConnectionDeadline& deadline) {
    boost::system::error_code ec;
    if (stream.secure() && (stream.available(ec) > 0 || ec)) co_return ec;
    buffer.shrink_to_fit();
    if (deadline.passed()) co_return boost::system::error_code(asio::error::timed_out);
    if (!stream.secure()) {
        std::array<char, kIdleGulpSize> gulp;
        auto [readError, n] = co_await stream.async_read_some(asio::buffer(gulp), kUseTuple);
        buffer.commit(asio::buffer_copy(buffer.prepare(n), asio::buffer(gulp.data(), n)));
        co_return deadline.passed() ? boost::system::error_code(asio::error::timed_out) : readError;
    }
    auto [waited] = co_await stream.async_wait_readable(kUseTuple);
    co_return deadline.passed() ? boost::system::error_code(asio::error::timed_out) : waited;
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

// After a refusal the client may still be sending the rest of its request. Closing a socket with
// unread data makes the system reset the connection, and the client may lose the answer with it;
// so the sending side is shut first and what still comes is read and dropped, for a short while.
asio::awaitable<void> drainBeforeClose(HttpStream& stream, boost::beast::flat_buffer& buffer,
                                       ConnectionDeadline& deadline) {
    boost::system::error_code ignored;
    stream.shutdown(tcp::socket::shutdown_send, ignored);
    deadline.set(Clock::now() + kDrainTime);
    for (std::size_t dropped = 0; dropped < kDrainLimit; dropped += buffer.size()) {
        buffer.clear();
        if (co_await readBefore(stream, buffer, deadline)) break;
    }
}

// The server side of the TLS handshake, by the deadline; an error when it fails or runs out of
// time.
asio::awaitable<boost::system::error_code> handshakeBefore(HttpStream& stream,
                                                           const ConnectionDeadline& deadline) {
    auto [ec] = co_await stream.async_handshake(kUseTuple);
    co_return deadline.passed() ? boost::system::error_code(asio::error::timed_out) : ec;
}

// Runs a loop until it is stopped. A connection's own failures are caught where its task was
// spawned; an exception that escapes a completion handler instead is logged here, and the loop
// goes on serving every other connection.
void runLoop(asio::io_context& loop) {
    for (;;) {
        try {
            loop.run();
            return;
        } catch (const std::exception& e) {
            logLine(std::string("http: panic: ") + e.what());
        }
    }
}

}  // namespace

HttpServer::HttpServer(HttpHandler handler, unsigned loops, HttpServerLimits limits)
    : handler_(std::move(handler)),
      limits_(limits),
      loops_([&] {
          std::vector<std::unique_ptr<asio::io_context>> v;
          for (unsigned i = 0; i < std::max(1u, loops); ++i) {
              v.push_back(std::make_unique<asio::io_context>(1));
          }
          return v;
      }()),
      acceptor_(*loops_[0]),
      open_(limits.connections, limits.connectionsPerAddress),
      releaseTimer_(*loops_[0]) {}

HttpServer::~HttpServer() {
    // The side loops' tasks and the connection loops' tasks hold each other's objects: every loop
    // is stopped first, the side loops' tasks are dropped while the connection loops still exist,
    // and the side loops go last (see the members' order).
    for (SideLoop* side : {&blocking_, &background_}) {
        side->stop();
        side->join();
        side->dropPending();
    }
}

std::optional<std::string> HttpServer::listen(std::uint16_t port) {
    // Prefer one dual-stack socket, which takes IPv4 connections too; fall back to IPv4 alone on
    // hosts without IPv6.
    boost::system::error_code ec;
    tcp::acceptor probe(*loops_[0]);
    probe.open(tcp::v6(), ec);
    if (!ec) {
        probe.close();
        return listen(tcp::endpoint(tcp::v6(), port));
    }
    return listen(tcp::endpoint(tcp::v4(), port));
}

std::optional<std::string> HttpServer::listen(const tcp::endpoint& endpoint) {
    listenText_ = portText(endpoint.port());
    boost::system::error_code ec;
    const auto fail = [&](std::string_view op) -> std::optional<std::string> {
        acceptor_.close();
        return "listen tcp " + listenText_ + ": " + std::string(op) + ": " +
               lowerFirst(ec.message());
    };
    acceptor_.open(endpoint.protocol(), ec);
    if (ec) return fail("socket");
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
    return acceptor_.local_endpoint(ec).port();
}

std::optional<std::string> HttpServer::serve() {
    asio::co_spawn(*loops_[0], acceptLoop(), asio::detached);
    blocking_.start();
    background_.start();

    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
    std::vector<std::thread> threads;
    for (std::size_t i = 1; i < loops_.size(); ++i) {
        guards.push_back(asio::make_work_guard(*loops_[i]));
        threads.emplace_back([loop = loops_[i].get()] { runLoop(*loop); });
    }
    runLoop(*loops_[0]);
    stop();
    for (auto& t : threads) t.join();
    blocking_.join();
    background_.join();
    return fatalError_;
}

void HttpServer::stop() {
    for (auto& loop : loops_) loop->stop();
    blocking_.stop();
    background_.stop();
}

asio::awaitable<void> HttpServer::acceptLoop() {
    std::size_t next = 0;
    auto backoff = 0ms;
    asio::steady_timer pause(*loops_[0]);
    for (;;) {
        asio::io_context& target = *loops_[next++ % loops_.size()];
        auto [ec, socket] = co_await acceptor_.async_accept(target.get_executor(), kUseTuple);
        if (ec == asio::error::operation_aborted) co_return;
        if (ec && isTemporaryAcceptError(ec)) {
            backoff = backoff == 0ms ? 5ms : std::min(backoff * 2, std::chrono::milliseconds(1s));
            logLine("http: Accept error: accept tcp " + listenText_ + ": " +
                    lowerFirst(ec.message()) + "; retrying in " + std::to_string(backoff.count()) +
                    "ms");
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
        auto remote = socket.remote_endpoint(ignored);
        if (!admits(remote.address())) continue;  // the socket closes unread
        countConnectionOpened();
        socket.set_option(tcp::no_delay(true), ignored);
        asio::co_spawn(target, session(std::move(socket), remote),
                       [this, remote](std::exception_ptr e) {
                           connectionEnded(remote.address());
                           if (!e) return;
                           logLine("http: panic serving " + remote.address().to_string() + ":" +
                                   std::to_string(remote.port()) + ": " + panicText(e));
                       });
    }
}

void HttpServer::allowOnly(ClientAllowList clients) {
    allowedClients_ = std::move(clients);
}

bool HttpServer::admits(const asio::ip::address& client) {
    if (allowedClients_ && !allowedClients_->allows(client)) {
        refusals_.refused(client, "not an allowed client");
        countEdgeRefusal(metrics::EdgeRefusal::notAllowedClient);
        return false;
    }
    switch (open_.admit(client)) {
        case ConnectionCaps::Verdict::Admitted:
            return true;
        case ConnectionCaps::Verdict::TooManyOpen:
            countEdgeRefusal(metrics::EdgeRefusal::tooManyConnections);
            refusals_.refused(client, "too many open connections");
            return false;
        case ConnectionCaps::Verdict::TooManyFromAddress:
            countEdgeRefusal(metrics::EdgeRefusal::tooManyConnections);
            refusals_.refused(client, "too many connections from this address");
            return false;
    }
    return false;
}

void HttpServer::connectionEnded(const asio::ip::address& client) {
    open_.release(client);
    countConnectionClosed();
    // What connections freed is handed back to the system a second after the first of them
    // ends, so a burst costs one release, an idle server none, and a busy one one a second.
    if (releasePending_.exchange(true)) return;
    asio::post(*loops_[0], [this] {
        releaseTimer_.expires_after(1s);
        releaseTimer_.async_wait([this](const boost::system::error_code& ec) {
            releasePending_ = false;
            if (ec) return;
            releaseFreeMemory();
            for (auto& loop : loops_) asio::post(*loop, releaseThreadHeapTop);
        });
    });
}

asio::awaitable<void> HttpServer::session(tcp::socket socket, tcp::endpoint client) {
    HttpStream stream =
        tls_ ? HttpStream(makeTlsChannel(*tls_, std::move(socket))) : HttpStream(std::move(socket));
    // Reads and writes first try what the socket can do at once (see write_all.h).
    boost::system::error_code ignored;
    stream.non_blocking(true, ignored);
    boost::beast::flat_buffer buffer;
    // One timer for all the connection's time limits; no limit is shorter than the head's but
    // the handshake's and the drain's, which re-arm it once.
    ConnectionDeadline deadline(stream, kHeadTimeout);
    auto headDeadline = Clock::now() + kHeadTimeout;
    // A client that does not finish the TLS handshake in time just loses the connection.
    bool open = true;
    if (stream.secure()) {
        deadline.set(Clock::now() + limits_.tlsHandshake);
        open = !co_await handshakeBefore(stream, deadline);
        if (!open) countTlsHandshakeFailed();
    }
    ConnectionState connection;
    while (open) {
        deadline.set(headDeadline);
        RequestReader reader;
        RequestReader::State state;
        while ((state = reader.take(buffer)) == RequestReader::State::NeedMore) {
            // A peer that closes, fails or runs out of time before its request is whole just
            // loses the connection; nothing is answered.
            const auto ec = co_await readBefore(stream, buffer, deadline);
            if (ec == asio::error::timed_out) countEdgeRefusal(metrics::EdgeRefusal::timeLimit);
            if (ec) break;
        }
        if (state == RequestReader::State::NeedMore) break;
        if (state == RequestReader::State::Refused) {
            countRequestRefused(reader.refusedStatus());
            deadline.clear();
            if (!co_await writeAll(stream, asio::buffer(reader.refusal(stream.secure())))) {
                co_await drainBeforeClose(stream, buffer, deadline);
            }
            break;
        }
        HttpRequest request = reader.release();
        stream.countAs(metrics::HttpRoute::none);
        RequestContext context{.stream = stream,
                               .buffer = buffer,
                               .request = request,
                               .client = client,
                               .connection = connection,
                               .principal = std::nullopt,
                               .blocking = blocking_.executor(),
                               .background = background_.executor()};
        // The handler keeps its own time limits (writes: write_all.h).
        deadline.clear();
        if (!co_await handler_(context)) break;
        if (buffer.size() == 0) {
            deadline.set(Clock::now() + kIdleTimeout);
            if (co_await idleUntilReadable(stream, buffer, deadline)) break;
            // A wait may end without a byte to read: a readiness that an earlier read already
            // took can still be reported. The first bytes are awaited against the idle limit all
            // the same, and the time to send the request starts with them.
            if (buffer.size() == 0 && co_await readBefore(stream, buffer, deadline)) break;
        }
        headDeadline = Clock::now() + kHeadTimeout;
    }
    stream.shutdown(tcp::socket::shutdown_send, ignored);
    stream.close(ignored);
}

}  // namespace velmo
