// The UDP query scan: one query datagram to port 5055 of every broadcast address, then every
// datagram that comes back goes to a reply handler, one at a time, until the handler asks to stop,
// 2 seconds pass without a datagram, or 10 seconds have passed since the queries left.
#pragma once

#include <array>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmo {

using BroadcastList = std::vector<std::array<std::uint8_t, 4>>;

inline constexpr std::uint16_t kQueryPort = 5055;
inline constexpr std::size_t kReplyBufferSize = 1024;
// The read deadline of a scan, renewed before every receive.
inline constexpr std::chrono::seconds kDiscoveryTimeout{2};
// A scan's end however busy its socket: controllers answer within milliseconds, so none is cut.
inline constexpr std::chrono::seconds kDiscoveryLimit{10};

// Called once per datagram with the whole reusable receive buffer (only the first `count` bytes
// belong to this datagram; the rest is left over from earlier ones) and the sender's dotted IPv4
// address. Returns true to end the scan. It may suspend; the scan waits for it. It must copy what
// it keeps: the next datagram overwrites the buffer.
using ReplyHandler = std::function<boost::asio::awaitable<bool>(
    std::span<const char> buffer, std::size_t count, const std::string& sender)>;

// Runs one scan on the calling coroutine's executor, with a socket of its own. Arguments are
// taken by reference and must outlive the scan (callers pass named objects: GCC 12 destroys
// temporaries of a co_await expression wrongly). When it returns
// the socket is closed and the handler will not be called again. It reports no error: a scan whose
// socket cannot be opened, or whose sends fail, just sees no replies. A datagram longer than the
// buffer ends the scan without reaching the handler. `port` is the controllers' query port.
boost::asio::awaitable<void> scan(const BroadcastList& broadcasts, std::string_view query,
                                  const ReplyHandler& handler, std::uint16_t port = kQueryPort);

}  // namespace velmo
