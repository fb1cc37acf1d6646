// A TLS channel over one accepted TCP connection, server side: the handshake and encrypted
// reads and writes, behind an interface so that HttpStream (http_stream.h) needs no TLS library
// and the plain path never pays for one. makeTlsChannel (tls_context.h) makes the one
// implementation.
//
// The channel owns the TCP socket. All calls run on the socket's executor. One read and one write
// may be in progress at once, as on a socket. An operation in progress keeps the channel alive
// until it completes, so the channel may be released while one is pending: closing the socket
// ends it with operation_aborted.
#pragma once

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>

#include "http/tls_record_gather.h"

namespace velmo {

class TlsChannel {
  public:
    using HandshakeHandler = boost::asio::any_completion_handler<void(boost::system::error_code)>;
    using IoHandler =
        boost::asio::any_completion_handler<void(boost::system::error_code, std::size_t)>;

    virtual ~TlsChannel() = default;

    virtual boost::asio::ip::tcp::socket& socket() = 0;

    // The server side of the TLS handshake.
    virtual void asyncHandshake(HandshakeHandler handler) = 0;
    // Reads decrypted bytes into `buffer`; writes the front of `front` as one encrypted record
    // (tls_record_gather.h). Like a socket's calls: at least one byte or an error, unless the
    // buffer is empty.
    virtual void asyncReadSome(boost::asio::mutable_buffer buffer, IoHandler handler) = 0;
    // Completes when a read may find data: at once when decrypted or received bytes are waiting
    // in the channel, else when the socket has bytes (or has ended). Needs no buffer, so an idle
    // connection holds none.
    virtual void asyncWaitReadable(HandshakeHandler handler) = 0;
    virtual void asyncWriteSome(TlsRecordPieces front, IoHandler handler) = 0;

    // The calls that do not wait, on a socket in non-blocking mode, after the handshake; they
    // give would_block where the asynchronous call would wait. A read takes what is already
    // decrypted or can be from what the socket has received. A write sends one record of
    // `front` if the socket takes it at once; none while an asynchronous write is in progress.
    // A write that gave would_block may have left part of its record with the TLS library:
    // the next write (this one or the asynchronous one) must be handed the same pieces, as
    // Asio's write loops and write_all.h do, since nothing of them was consumed.
    virtual std::size_t readSome(boost::asio::mutable_buffer buffer,
                                 boost::system::error_code& ec) = 0;
    virtual std::size_t writeSome(const TlsRecordPieces& front, boost::system::error_code& ec) = 0;
    // Decrypted bytes waiting in the channel: a read takes them without touching the socket.
    virtual std::size_t decryptedPending() const = 0;

    // Best effort, without waiting: sends `buffer` as one record if the socket takes it at once,
    // only while no write is in progress or half-sent. For the last frame before a close.
    // Returns the bytes taken; would_block when none were.
    virtual std::size_t writeNow(boost::asio::const_buffer buffer,
                                 boost::system::error_code& ec) = 0;
    // Best effort, without waiting: sends the close_notify alert if the socket takes it at once.
    virtual void closeNotify() = 0;
};

}  // namespace velmo
