// The HTTP server: accepts connections on one TCP port, all host addresses, and serves each
// connection on a task of its own, persistent connections included. One event loop runs per
// core; each accepted connection lives on one loop, so a connection's tasks never run on two
// threads at once. Two loops of the server's own run beside them, each on a thread of its own (see
// RequestContext): one for work that blocks for long (a password hash), one at the lowest
// priority for work that must never take the processor from the connections (a watcher of a
// console).
//
// No client holds the server's memory or descriptors for as long as it likes: a request head
// must be whole within 30 s of the connection opening (or of its first byte, on a persistent
// connection), a persistent connection may wait 60 s for its next request, a response that
// cannot send a byte for 60 s ends its connection (see write_all.h), and what a request may hold
// in memory is bounded (see request_reader.h). A connection waiting for its next request, or for
// the first bytes of its TLS handshake, holds no read buffer (a plain one waits in a read of 512
// bytes, kept in its task). A connection handed over to a
// WebSocket session leaves these limits behind. A failure inside one connection's task is logged
// with the client's address and ends that connection only.
//
// With a TLS context the port speaks only TLS: each connection first completes the TLS handshake,
// within 10 s, or is closed without a word; plain HTTP sent to it gets no answer.
//
// At most 4,096 connections are open at once, at most 256 from one client address (console
// sessions included); a connection beyond either is closed as soon as it is accepted, and
// "refused connection from A: too many connections ..." is logged once a minute per address at
// most.
#pragma once

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/side_loop.h"
#include "http/client_allow_list.h"
#include "http/connection_caps.h"
#include "http/http_stream.h"
#include "http/refusal_log.h"
#include "http/request_context.h"
#include "http/request_reader.h"
#include "http/tls_context.h"

namespace velmo {

// Answers one request on the connection's stream. Returns true when the connection may carry
// another request. It may take the stream over (a WebSocket session), together with the bytes
// already read past the request in the context's buffer, and then returns false.
using HttpHandler = std::function<boost::asio::awaitable<bool>(RequestContext&)>;

// The server's limits on connections; the service uses the defaults, tests smaller ones.
struct HttpServerLimits {
    std::size_t connections = 4096;                  // open at once, from all clients
    std::size_t connectionsPerAddress = 256;         // open at once from one client address
    std::chrono::milliseconds tlsHandshake{10'000};  // from acceptance to a finished handshake
};

class HttpServer {
  public:
    // `loops` event loops (at least one) serve the connections.
    HttpServer(HttpHandler handler, unsigned loops, HttpServerLimits limits = {});
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds every host address (IPv6 and IPv4 where the host has both) at `port`; port 0 picks
    // a free one. Returns the error text, in the form "listen tcp :PORT: OP: reason".
    std::optional<std::string> listen(std::uint16_t port);
    // Binds one address only (tests use loopback).
    std::optional<std::string> listen(const boost::asio::ip::tcp::endpoint& endpoint);

    // The port actually bound, after a successful listen.
    std::uint16_t port() const;

    // Makes every connection accepted from now on a TLS connection with `context`; before
    // serve().
    void useTls(std::shared_ptr<TlsContext> context) { tls_ = std::move(context); }

    // Serves until stop() is called or accepting fails for good; blocks the caller, which becomes
    // one of the loops' threads. Returns the error text of a fatal accept failure, else nullopt.
    std::optional<std::string> serve();

    // Serves only clients `clients` allows; any other connection is closed as soon as it is
    // accepted, and "refused connection from A: not an allowed client" is logged once a minute
    // per address at most. Called before serve().
    void allowOnly(ClientAllowList clients);

    // Makes serve() return. Connections still open are abandoned with their loops: what their
    // tasks hold is destroyed with the server.
    void stop();

  private:
    boost::asio::awaitable<void> acceptLoop();
    boost::asio::awaitable<void> session(boost::asio::ip::tcp::socket socket,
                                         boost::asio::ip::tcp::endpoint client);
    void connectionEnded(const boost::asio::ip::address& client);
    // Whether `client` may open one more connection; if so, it is counted until it ends.
    bool admits(const boost::asio::ip::address& client);

    HttpHandler handler_;
    const HttpServerLimits limits_;
    std::shared_ptr<TlsContext> tls_;  // constant while serving; null: plain HTTP
    // Declared before the connection loops, so that they outlive them: their tasks and the
    // connection loops' tasks hold each other's objects (see side_loop.h).
    SideLoop blocking_{"http: blocking work", SideLoop::Priority::kNormal};
    SideLoop background_{"http: background", SideLoop::Priority::kLowest};
    std::vector<std::unique_ptr<boost::asio::io_context>> loops_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::string listenText_;  // ":PORT", for error texts
    std::optional<std::string> fatalError_;
    // The allowed clients and the refusals' log lines, used on the first loop only, where
    // connections are accepted; the open connections, counted from every loop.
    std::optional<ClientAllowList> allowedClients_;
    RefusalLog refusals_;
    ConnectionCaps open_;
    // Handing freed memory back after connections end: the timer runs on the first loop, the
    // flag is set from any loop's thread.
    boost::asio::steady_timer releaseTimer_;
    std::atomic<bool> releasePending_{false};
};

}  // namespace velmo
