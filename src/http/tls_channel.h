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
    // Reads decrypted bytes into `buffer`; writes `buffer` as encrypted records. Like a socket's
    // calls: at least one byte or an error, unless `buffer` is empty.
    virtual void asyncReadSome(boost::asio::mutable_buffer buffer, IoHandler handler) = 0;
    // Completes when a read may find data: at once when decrypted or received bytes are waiting
    // in the channel, else when the socket has bytes (or has ended). Needs no buffer, so an idle
    // connection holds none.
    virtual void asyncWaitReadable(HandshakeHandler handler) = 0;
    virtual void asyncWriteSome(boost::asio::const_buffer buffer, IoHandler handler) = 0;

    // Best effort, without waiting, on a socket in non-blocking mode: encrypts `buffer` as one
    // record and sends it if the socket takes it at once; only while no write is in progress.
    // For the last frame before a close. Returns the bytes taken; would_block when none were.
    virtual std::size_t writeNow(boost::asio::const_buffer buffer,
                                 boost::system::error_code& ec) = 0;
    // Best effort, without waiting: sends the close_notify alert if the socket takes it at once.
    virtual void closeNotify() = 0;
};

}  // namespace velmo
