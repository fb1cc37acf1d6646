// The byte stream of one HTTP connection: a TCP socket, plain or with a TLS channel over it
// (tls_channel.h). Every handler, the WebSocket connection and the response writers use it.
//
// It is an Asio AsyncReadStream and AsyncWriteStream, so Beast's and Asio's composed operations
// (async_write, OrderedWriter) run on it; it also offers the socket calls the server's fast path
// uses. The plain path is the socket's own calls, inline; it never touches the TLS channel. On
// TLS the same calls work as on plain TCP: a read that does not wait takes bytes already
// decrypted or received, a write that does not wait sends what the socket takes at once, and a
// write sends the small pieces at the front of a sequence gathered into one TLS record
// (tls_record_gather.h), at most one record a call.
//
// The stream owns its connection: on TLS the channel holds the socket, and releasing the stream
// closes it, which ends any operation still pending.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/append.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <cstddef>
#include <memory>
#include <utility>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include "http/tls_channel.h"
#include "metrics/service_metrics.h"

namespace velmo {

class HttpStream {
  public:
    using executor_type = boost::asio::ip::tcp::socket::executor_type;
    using lowest_layer_type = boost::asio::ip::tcp::socket;

    // A plain connection. Not explicit: a socket is a plain HTTP stream.
    HttpStream(boost::asio::ip::tcp::socket socket) : socket_(std::move(socket)) {}
    // A TLS connection over the socket `tls` holds; its handshake is still to be done.
    explicit HttpStream(std::shared_ptr<TlsChannel> tls)
        : socket_(tls->socket().get_executor()), tls_(std::move(tls)) {}
    HttpStream(HttpStream&&) noexcept = default;
    HttpStream& operator=(HttpStream&&) = delete;
    ~HttpStream() {
        boost::system::error_code ignored;
        if (tls_) tls_->socket().close(ignored);
    }

    bool secure() const { return tls_ != nullptr; }

    // The route the current request's answer is counted under in the metrics: the server sets
    // none before each request, the router the route it chose.
    void countAs(metrics::HttpRoute route) { route_ = route; }
    metrics::HttpRoute countedAs() const { return route_; }

    executor_type get_executor() { return socket_.get_executor(); }

    // Re-opens the connection on `executor`'s I/O context: the same socket (and TLS state), whose
    // operations then complete there. No operation may be in progress. False, and nothing
    // changed, where a socket cannot move: on Windows it stays bound to its completion port.
    bool moveTo(const boost::asio::any_io_executor& executor) {
#if defined(_WIN32)
        (void)executor;
        return false;
#else
        boost::asio::ip::tcp::socket& current = socket();
        boost::system::error_code ec;
        const auto protocol = current.local_endpoint(ec).protocol();
        const bool nonBlocking = current.non_blocking();
        if (ec) return false;
        const auto handle = current.release(ec);
        if (ec) return false;
        boost::asio::ip::tcp::socket moved(executor);
        moved.assign(protocol, handle, ec);
        if (ec) {
            ::close(handle);
            return false;
        }
        moved.non_blocking(nonBlocking, ec);
        current = std::move(moved);
        if (tls_) socket_ = boost::asio::ip::tcp::socket(executor);
        return true;
#endif
    }
    boost::asio::ip::tcp::socket& socket() {
        return tls_ ? tls_->socket() : socket_;
    }
    lowest_layer_type& lowest_layer() {
        return socket();
    }

    bool non_blocking() {
        return socket().non_blocking();
    }
    void non_blocking(bool mode, boost::system::error_code& ec) {
        socket().non_blocking(mode, ec);
    }
    boost::asio::ip::tcp::endpoint remote_endpoint(boost::system::error_code& ec) {
        return socket().remote_endpoint(ec);
    }
    boost::asio::ip::tcp::endpoint local_endpoint(boost::system::error_code& ec) {
        return socket().local_endpoint(ec);
    }

    // What a read may take at once. On TLS an estimate: the bytes already decrypted and those
    // the socket holds, encrypted; a read may then still find no whole record (would_block).
    std::size_t available(boost::system::error_code& ec) {
        if (tls_) return tls_->decryptedPending() + tls_->socket().available(ec);
        return socket_.available(ec);
    }

    template <class MutableBufferSequence>
    std::size_t read_some(const MutableBufferSequence& buffers, boost::system::error_code& ec) {
        if (tls_) return tls_->readSome(firstNonEmpty<boost::asio::mutable_buffer>(buffers), ec);
        return socket_.read_some(buffers, ec);
    }

    template <class ConstBufferSequence>
    std::size_t write_some(const ConstBufferSequence& buffers, boost::system::error_code& ec) {
        if (tls_) return tls_->writeSome(TlsRecordPieces::of(buffers), ec);
        return socket_.write_some(buffers, ec);
    }

    // Sends what the connection takes of `buffer` without waiting, also on TLS (one record, when
    // no other write is in progress): the last words before a close.
    std::size_t writeNow(boost::asio::const_buffer buffer, boost::system::error_code& ec) {
        if (tls_) return tls_->writeNow(buffer, ec);
        return socket_.write_some(buffer, ec);
    }

    // Ends the sending side; on TLS the close_notify alert goes first, if the socket takes it
    // at once.
    void shutdown(boost::asio::ip::tcp::socket::shutdown_type what, boost::system::error_code& ec) {
        if (tls_) tls_->closeNotify();
        socket().shutdown(what, ec);
    }
    void close(boost::system::error_code& ec) {
        socket().close(ec);
    }

    template <class MutableBufferSequence, class ReadToken>
    auto async_read_some(const MutableBufferSequence& buffers, ReadToken&& token) {
        return boost::asio::async_initiate<ReadToken, void(boost::system::error_code, std::size_t)>(
            [this](auto handler, const MutableBufferSequence& b) {
                if (tls_) {
                    tls_->asyncReadSome(firstNonEmpty<boost::asio::mutable_buffer>(b),
                                        std::move(handler));
                } else {
                    socket_.async_read_some(b, std::move(handler));
                }
            },
            token, buffers);
    }

    template <class ConstBufferSequence, class WriteToken>
    auto async_write_some(const ConstBufferSequence& buffers, WriteToken&& token) {
        return boost::asio::async_initiate<WriteToken,
                                           void(boost::system::error_code, std::size_t)>(
            [this](auto handler, const ConstBufferSequence& b) {
                if (tls_) {
                    tls_->asyncWriteSome(TlsRecordPieces::of(b), std::move(handler));
                } else {
                    socket_.async_write_some(b, std::move(handler));
                }
            },
            token, buffers);
    }

    // Completes when a read may find data (bytes arrived, or the peer ended); reads nothing.
    template <class WaitToken>
    auto async_wait_readable(WaitToken&& token) {
        return boost::asio::async_initiate<WaitToken, void(boost::system::error_code)>(
            [this](auto handler) {
                if (tls_) {
                    tls_->asyncWaitReadable(std::move(handler));
                } else {
                    socket_.async_wait(boost::asio::ip::tcp::socket::wait_read, std::move(handler));
                }
            },
            token);
    }

    // The TLS handshake; completes at once without error on a plain connection.
    template <class HandshakeToken>
    auto async_handshake(HandshakeToken&& token) {
        return boost::asio::async_initiate<HandshakeToken, void(boost::system::error_code)>(
            [this](auto handler) {
                if (tls_) {
                    tls_->asyncHandshake(std::move(handler));
                } else {
                    boost::asio::post(
                        socket_.get_executor(),
                        boost::asio::append(std::move(handler), boost::system::error_code{}));
                }
            },
            token);
    }

  private:
    template <class Buffer, class BufferSequence>
    static Buffer firstNonEmpty(const BufferSequence& buffers) {
        const auto end = boost::asio::buffer_sequence_end(buffers);
        for (auto it = boost::asio::buffer_sequence_begin(buffers); it != end; ++it) {
            Buffer buffer(*it);
            if (buffer.size() != 0) return buffer;
        }
        return Buffer();
    }

    boost::asio::ip::tcp::socket socket_;  // the connection, unless tls_ holds it
    std::shared_ptr<TlsChannel> tls_;
    metrics::HttpRoute route_ = metrics::HttpRoute::none;
};

}  // namespace velmo
