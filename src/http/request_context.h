// What every handler is given for one request: the connection it came on, the request, who sent
// it, and who they proved to be. Made by the server for each request; a handler that takes the
// connection over (a WebSocket session) keeps what it needs of it for the session's life.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <chrono>
#include <optional>
#include <string>

#include "common/roles.h"
#include "http/http_stream.h"
#include "http/request_reader.h"

namespace velmo {

// A user whose credentials a request proved, and what they may do.
struct Principal {
    std::string user;
    Roles roles;
};

// What one connection keeps from request to request, for as long as it is open and no longer.
struct ConnectionState {
    // The credentials the connection's last request proved (its Authorization value) and when:
    // the requests that follow with the very same value within a short time need no new check.
    struct Proved {
        std::string authorization;
        Principal principal;
        std::chrono::steady_clock::time_point at;
    };
    std::optional<Proved> proved;
};

struct RequestContext {
    HttpStream& stream;
    // Bytes already read past the request's head (a pipelined request, a WebSocket frame).
    boost::beast::flat_buffer& buffer;
    HttpRequest& request;
    // The client's address and port as the connection was accepted.
    boost::asio::ip::tcp::endpoint client;
    ConnectionState& connection;
    // Who the request's credentials name, once the account gate has proved them; none without
    // accounts or before the gate.
    std::optional<Principal> principal;
    // The server's loop for work that would hold a connection's loop up for long (a password
    // hash): one task at a time, on a thread of its own.
    boost::asio::any_io_executor blocking;
    // The server's low-priority loop, for work that must never take the processor from the
    // connections (HttpStream::moveTo takes a connection there).
    boost::asio::any_io_executor background;
};

}  // namespace velmo
