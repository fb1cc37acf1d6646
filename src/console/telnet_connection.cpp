#include "console/telnet_connection.h"

#include <boost/asio.hpp>
#include <utility>

#include "common/log_text.h"
#include "common/logger.h"
#include "common/net_error_text.h"
#include "common/read_arrived.h"
#include "common/use_tuple.h"
#include "console/admission.h"
#include "console/console_metrics.h"
#include "console/keepalive.h"
#include "console/telnet_filter.h"
#include "discovery/broadcast.h"
#include "discovery/interface_listing.h"
#include "discovery/neighbour_table.h"

namespace velmo {
namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr std::chrono::seconds kKeepAlivePeriod{15};

std::string endpointText(const tcp::endpoint& e) {
    return e.address().to_string() + ":" + std::to_string(e.port());
}

// Splits "host:port" the strict way: an IPv6 literal must be in brackets, so "::1:23" is refused
// rather than guessed at. The error goes to the log, so it shows the value escaped for it.
std::optional<std::string> hostOf(const std::string& hostPort, std::string& error) {
    if (!hostPort.empty() && hostPort.front() == '[') {
        const auto close = hostPort.find(']');
        if (close == std::string::npos || close + 1 >= hostPort.size() ||
            hostPort[close + 1] != ':') {
            error = "address " + logValue(hostPort) + ": missing ']' in address";
            return std::nullopt;
        }
        return hostPort.substr(1, close - 1);
    }
    const auto colon = hostPort.rfind(':');
    std::string host = hostPort.substr(0, colon);
    if (host.find(':') != std::string::npos) {
        error = "address " + logValue(hostPort) + ": too many colons in address";
        return std::nullopt;
    }
    return host;
}

}  // namespace

TelnetConnection::TelnetConnection(tcp::socket socket)
    : socket_(std::move(socket)), writer_(socket_) {
    error_code ignored;
    // Writes and reads then take what the socket can do at once without a trip through the
    // scheduler; only the rest waits.
    socket_.non_blocking(true, ignored);
    local_ = socket_.local_endpoint(ignored);
    remote_ = socket_.remote_endpoint(ignored);
}

asio::awaitable<error_code> TelnetConnection::write(std::string_view bytes) {
    co_return co_await writer_.write(asio::buffer(bytes));
}

asio::awaitable<std::pair<error_code, std::size_t>> TelnetConnection::readSome(
    std::span<char> out) {
    if (deferredError_) co_return std::pair{std::exchange(deferredError_, {}), std::size_t{0}};
    auto [ec, n] =
        co_await socket_.async_read_some(asio::buffer(out.data(), out.size()), kUseTuple);
    co_return std::pair{ec, n};
}

void TelnetConnection::readArrived(std::string& bytes, std::size_t limit) {
    appendArrived(socket_, bytes, limit, deferredError_);
}

asio::awaitable<void> TelnetConnection::waitForFailure() {
    while (!deferredError_) {
        // A failure that came before the wait began shows only here: the readiness event that
        // announced it has already passed.
        asio::detail::socket_option::integer<BOOST_ASIO_OS_DEF(SOL_SOCKET), SO_ERROR> option;
        error_code ec;
        socket_.get_option(option, ec);
        if (!ec && option.value() != 0) {
            deferredError_ = error_code(option.value(), asio::error::get_system_category());
            co_return;
        }
        auto [waitError] = co_await socket_.async_wait(tcp::socket::wait_error, kUseTuple);
        if (waitError) co_return;  // cancelled or closed
    }
}

void TelnetConnection::close() {
    error_code ignored;
    socket_.close(ignored);
}

std::string TelnetConnection::readErrorText(const error_code& ec) const {
    return velmo::readErrorText(ec, local_, remote_);
}

AddressPolicy siteAdmission(InterfaceSource interfaces) {
    return [interfaces = std::move(interfaces)](
               const asio::ip::address_v4& address,
               const asio::ip::address& client) -> std::optional<std::string> {
        std::optional<IPv4Address> clientV4;
        if (const auto plain = plainAddress(client); plain.is_v4()) {
            clientV4 = plain.to_v4().to_bytes();
        }
        const InterfaceList listing = interfaces();
        // Without the host's interfaces no address can be shown to be on a local network.
        if (listing.error) return std::string("is not on a local network");
        const auto refusal = admissionRefusal(address.to_bytes(), clientV4, listing.interfaces);
        if (!refusal) return std::nullopt;
        return std::string(*refusal);
    };
}

AddressPolicy onlyControllersIn(ClientAllowList controllers, AddressPolicy next) {
    return [controllers = std::move(controllers), next = std::move(next)](
               const asio::ip::address_v4& address,
               const asio::ip::address& client) -> std::optional<std::string> {
        if (!controllers.allows(asio::ip::address(address))) {
            return std::string("is not an allowed controller");
        }
        return next(address, client);
    };
}

std::optional<std::string> clientMachineAdmission(const asio::ip::address_v4& address,
                                                  const asio::ip::address& client) {
    const NeighbourList tables = listNeighbours();
    if (tables.error) {
        logLine("console: the neighbour tables cannot be read: " + *tables.error);
        return std::nullopt;
    }
    const auto v4 = address.to_bytes();
    if (sameLinkLayer({v4.begin(), v4.end()}, plainAddressBytes(client), tables.neighbours)) {
        return std::string("is the requesting client's address");
    }
    return std::nullopt;
}

asio::awaitable<std::unique_ptr<TelnetConnection>> tnCreate(const std::string& address,
                                                            std::uint16_t port,
                                                            const AddressPolicy& allowed,
                                                            const asio::ip::address& client,
                                                            AddressPolicy connected) {
    const auto fail = [](const std::string& text) {
        logLine("telnet connection failed: " + text);
        return std::unique_ptr<TelnetConnection>();
    };
    const std::string portText = std::to_string(port);
    std::string error;
    const auto host = hostOf(address + ":" + portText, error);
    if (!host) {
        countTelnetFailed(metrics::TelnetFailure::lookup);
        co_return fail("dial tcp: " + error);
    }

    const auto executor = co_await asio::this_coro::executor;
    tcp::resolver resolver(executor);
    auto [resolveError, results] = co_await resolver.async_resolve(*host, portText, kUseTuple);
    if (resolveError) {
        countTelnetFailed(metrics::TelnetFailure::lookup);
        co_return fail("dial tcp: lookup " + logValue(*host) + ": " + reasonText(resolveError));
    }

    // Tries the resolved addresses in order, as a dialer does; the first failure is reported.
    std::optional<std::string> firstFailure;
    for (const auto& entry : results) {
        const tcp::endpoint endpoint = entry.endpoint();
        std::optional<std::string> refusal;
        if (endpoint.address().is_v4()) {
            refusal = allowed(endpoint.address().to_v4(), client);
        } else {
            refusal = "is not on a local network";
        }
        if (refusal) {
            countTelnetRefused();
            firstFailure =
                firstFailure.value_or("dial tcp " + endpointText(endpoint) + ": " +
                                      logValue(endpoint.address().to_string()) + " " + *refusal);
            continue;
        }
        tcp::socket socket(executor);
        auto [connectError] = co_await socket.async_connect(endpoint, kUseTuple);
        if (connectError) {
            countTelnetFailed(telnetFailureOf(connectError));
            firstFailure = firstFailure.value_or("dial tcp " + endpointText(endpoint) +
                                                 ": connect: " + reasonText(connectError));
            continue;
        }
        // Whatever answers may be the asking client's own machine under another of its addresses:
        // that is known only now, from the neighbour tables, and nothing has been written yet.
        if (auto refused =
                connected ? connected(endpoint.address().to_v4(), client) : std::nullopt) {
            countTelnetRefused();
            error_code ignored;
            socket.close(ignored);
            co_return fail("dial tcp " + endpointText(endpoint) + ": " +
                           logValue(endpoint.address().to_string()) + " " + *refused);
        }
        enableKeepAlive(static_cast<std::uintptr_t>(socket.native_handle()), kKeepAlivePeriod);
        // Console text is interactive: each write goes out at once, as a dialer's connections do
        // by default, rather than waiting for the previous segment's acknowledgement.
        error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        auto connection = std::make_unique<TelnetConnection>(std::move(socket));
        for (const std::string_view command : kTelnetAnnouncement) {
            co_await connection->write(command);
        }
        co_return connection;
    }
    co_return fail(firstFailure.value_or("dial tcp: no address for " + logValue(*host)));
}

}  // namespace velmo
