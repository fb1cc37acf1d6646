// Reading what a socket has already received, without waiting: how a reader that has just been
// woken by new data takes the rest of a burst in one system call.
#pragma once

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>

namespace velmo {

// Appends to `bytes` what has already arrived on `socket`, at most `limit` bytes; nothing when
// nothing has. A failed read appends nothing and leaves its error in `deferred`, for the
// caller's next read to report after the bytes it already has: the error is neither lost nor
// reported twice. Does not read while `deferred` holds an error. Returns true when it took all
// that had arrived: a read just after it would find nothing. On a stream whose arrived bytes are
// only an estimate (TLS: encrypted bytes, which may not yet make a whole record), a read that
// finds nothing to take (would_block) is no error.
template <class Socket, class Bytes>
bool appendArrived(Socket& socket, Bytes& bytes, std::size_t limit,
                   boost::system::error_code& deferred) {
    if (deferred || limit == 0) return false;
    boost::system::error_code ec;
    const std::size_t arrived = socket.available(ec);
    const std::size_t ready = std::min(limit, arrived);
    if (ec || ready == 0) return !ec;
    const std::size_t had = bytes.size();
    bytes.resize(had + ready);
    // The bytes are there, so the read returns at once.
    const std::size_t n = socket.read_some(boost::asio::buffer(bytes.data() + had, ready), ec);
    bytes.resize(had + n);
    if (ec == boost::asio::error::would_block) return true;
    if (ec) deferred = ec;
    return !ec && n == arrived;
}

}  // namespace velmo
