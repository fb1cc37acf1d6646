// Writing a response on an HTTP connection with a limit on stalls: a client that stops reading
// holds the connection, and what is queued for it, for at most kWriteStallLimit.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <chrono>
#include <optional>

#include "common/use_tuple.h"
#include "http/http_stream.h"

namespace velmo {

// How long a write may go without sending a byte before the connection is given up.
inline constexpr std::chrono::seconds kWriteStallLimit{60};

// Writes all of `buffers`, or fails: with the stream's error, or with asio::error::timed_out when
// no byte could be sent for `stallLimit` (the write is then cancelled; the caller closes the
// connection). On a socket in non-blocking mode (the HTTP server's are) what fits into the
// send buffer goes out at once, without a timer; that is most responses.
template <class ConstBufferSequence>
boost::asio::awaitable<boost::system::error_code> writeAll(
    HttpStream& stream, const ConstBufferSequence& buffers,
    std::chrono::steady_clock::duration stallLimit = kWriteStallLimit) {
    namespace asio = boost::asio;
    using namespace asio::experimental::awaitable_operators;
    boost::beast::buffers_suffix<ConstBufferSequence> rest(buffers);
    std::optional<asio::steady_timer> stall;
    while (asio::buffer_size(rest) > 0) {
        if (stream.non_blocking()) {
            boost::system::error_code ec;
            const std::size_t n = stream.write_some(rest, ec);
            rest.consume(n);
            if (!ec) continue;
            if (ec != asio::error::would_block) co_return ec;
        }
        if (!stall) stall.emplace(stream.get_executor());
        stall->expires_after(stallLimit);
        auto result =
            co_await (stream.async_write_some(rest, kUseTuple) || stall->async_wait(kUseTuple));
        if (result.index() == 1) co_return boost::system::error_code(asio::error::timed_out);
        auto [ec, n] = std::get<0>(result);
        if (ec) co_return ec;
        rest.consume(n);
    }
    co_return boost::system::error_code{};
}

}  // namespace velmo
