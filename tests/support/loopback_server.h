// Test support: the service's HTTP server with the real router, on a loopback port of its own,
// and a raw client that writes bytes and reads what comes back.
//
// The server never sees the machine's own interfaces: its surveys (the list page, a console
// opened by MAC) use only the interface list the test hands in, none by default, so nothing it
// sends can leave this machine. Tests on real networks run in network namespaces (tests/e2e).
#pragma once

#include <boost/asio.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "common/settings.h"
#include "host/app_router.h"
#include "http/http_server.h"

namespace velmo::test {

// An HTTP server with any handler on a loopback port of its own, serving on a thread of its own
// until it is destroyed. `prepare` may set the server up (allowOnly, useTls) before it serves.
class ServingServer {
  public:
    explicit ServingServer(HttpHandler handler, HttpServerLimits limits = {},
                           const std::function<void(HttpServer&)>& prepare = {})
        : server_(std::move(handler), 2, limits) {
        namespace asio = boost::asio;
        if (prepare) prepare(server_);
        auto error = server_.listen(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
        if (error) throw std::runtime_error(*error);
        thread_ = std::thread([this] { server_.serve(); });
    }
    ~ServingServer() {
        server_.stop();
        thread_.join();
    }
    ServingServer(const ServingServer&) = delete;
    ServingServer& operator=(const ServingServer&) = delete;

    std::uint16_t port() const { return server_.port(); }

  private:
    HttpServer server_;
    std::thread thread_;
};

// The service's HTTP server with the real router.
class LoopbackServer {
  public:
    // Whatever `console` names as its interface source, the server's surveys use `interfaces`.
    explicit LoopbackServer(Settings settings, ConsoleSettings console = {},
                            InterfaceSource interfaces = noInterfaces, AccessSettings access = {},
                            std::optional<RecordsSettings> records = std::nullopt)
        : server_(appRouter(settings.rootDir,
                            withInterfaces(std::move(console), std::move(interfaces)),
                            std::move(access), false, std::move(records))) {}
    std::uint16_t port() const { return server_.port(); }

    // An interface listing with no interfaces: a survey sends nothing and finds no controller.
    static InterfaceList noInterfaces() { return {}; }

  private:
    static ConsoleSettings withInterfaces(ConsoleSettings console, InterfaceSource interfaces) {
        console.interfaces = std::move(interfaces);
        return console;
    }

    ServingServer server_;
};

// A blocking client connection with a receive deadline, for exact bytes on the wire.
class RawClient {
  public:
    // Connects from `from` (one of the loopback addresses 127.x.y.z), by default 127.0.0.1.
    explicit RawClient(std::uint16_t port, const char* from = nullptr) : socket_(io_) {
        namespace asio = boost::asio;
        socket_.open(asio::ip::tcp::v4());
        if (from != nullptr) socket_.bind(asio::ip::tcp::endpoint(asio::ip::make_address(from), 0));
        socket_.connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port));
        timeval tv{5, 0};
        setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }

    void send(std::string_view bytes) { boost::asio::write(socket_, boost::asio::buffer(bytes)); }

    // Reads until the peer closes (or 5 s pass without data). Returns everything read.
    std::string readAll() {
        std::string out;
        char buf[65536];
        for (;;) {
            boost::system::error_code ec;
            const std::size_t n = socket_.read_some(boost::asio::buffer(buf), ec);
            if (ec) break;
            out.append(buf, n);
        }
        return out;
    }

    // Reads one HTTP response: the head, then a body of Content-Length bytes (none for HEAD or
    // bodiless statuses when `headOnly`).
    std::string readResponse(bool headOnly = false) {
        std::string out;
        std::size_t headEnd;
        while ((headEnd = out.find("\r\n\r\n")) == std::string::npos) {
            if (!readMore(out)) return out;
        }
        headEnd += 4;
        std::size_t length = 0;
        if (!headOnly) {
            const auto pos = out.find("Content-Length: ");
            if (pos != std::string::npos && pos < headEnd)
                length = std::stoul(out.substr(pos + 16));
        }
        while (out.size() < headEnd + length) {
            if (!readMore(out)) break;
        }
        return out;
    }

    bool closedByPeer() {
        char c;
        boost::system::error_code ec;
        socket_.read_some(boost::asio::buffer(&c, 1), ec);
        return ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset;
    }

    boost::asio::ip::tcp::socket& socket() { return socket_; }

  private:
    bool readMore(std::string& out) {
        char buf[65536];
        boost::system::error_code ec;
        const std::size_t n = socket_.read_some(boost::asio::buffer(buf), ec);
        if (ec) return false;
        out.append(buf, n);
        return true;
    }

    boost::asio::io_context io_;
    boost::asio::ip::tcp::socket socket_;
};

inline std::string headerValue(const std::string& response, const std::string& name) {
    const auto headEnd = response.find("\r\n\r\n");
    const auto pos = response.find("\r\n" + name + ": ");
    if (pos == std::string::npos || pos > headEnd) return {};
    const auto start = pos + name.size() + 4;
    return response.substr(start, response.find("\r\n", start) - start);
}

inline std::string bodyOf(const std::string& response) {
    const auto headEnd = response.find("\r\n\r\n");
    return headEnd == std::string::npos ? std::string() : response.substr(headEnd + 4);
}

inline std::string statusLine(const std::string& response) {
    return response.substr(0, response.find("\r\n"));
}

}  // namespace velmo::test
