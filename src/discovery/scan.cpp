#include "discovery/scan.h"

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "common/logger.h"
#include "common/use_tuple.h"

namespace velmo {
namespace asio = boost::asio;
using asio::ip::udp;
using namespace asio::experimental::awaitable_operators;

asio::awaitable<void> scan(const BroadcastList& broadcasts, std::string_view query,
                           const ReplyHandler& handler, std::uint16_t port) {
    const auto executor = co_await asio::this_coro::executor;

    udp::socket socket(executor);
    boost::system::error_code ec;
    socket.open(udp::v4(), ec);
    if (!ec) socket.set_option(asio::socket_base::broadcast(true), ec);
    if (!ec) socket.bind(udp::endpoint(udp::v4(), 0), ec);
    if (ec) co_return;

    // Every query leaves before anything is read; early replies wait in the socket's queue.
    const auto end = asio::steady_timer::clock_type::now() + kDiscoveryLimit;
    for (const auto& address : broadcasts) {
        const udp::endpoint destination(asio::ip::address_v4(address), port);
        socket.send_to(asio::buffer(query), destination, 0, ec);
    }

    // One byte more than a reply may hold: a datagram that fills it was too long, which the
    // system would otherwise cut silently.
    std::array<char, kReplyBufferSize + 1> buffer{};
    asio::steady_timer deadline(executor);
    for (;;) {
        // Checked before the race: a datagram already queued could otherwise win against a
        // deadline already past.
        const auto now = asio::steady_timer::clock_type::now();
        if (now >= end) break;
        udp::endpoint sender;
        deadline.expires_at(std::min(now + kDiscoveryTimeout, end));
        auto result =
            co_await (socket.async_receive_from(asio::buffer(buffer), sender, kUseTuple) ||
                      deadline.async_wait(kUseTuple));
        if (result.index() == 1) break;  // two seconds without a datagram, or the scan's end
        auto [receiveError, count] = std::get<0>(result);
        if (receiveError || count > kReplyBufferSize) break;
        if (!sender.address().is_v4()) continue;
        const std::string host = sender.address().to_v4().to_string();
        if (co_await handler(std::span<const char>(buffer.data(), kReplyBufferSize), count, host)) {
            break;
        }
    }
    socket.close(ec);
}

}  // namespace velmo
