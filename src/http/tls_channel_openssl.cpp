// The TLS channel of the OpenSSL build: an SSL object that reads and writes the connection's
// socket directly, in non-blocking mode, and waits for the socket whenever OpenSSL asks for it.
//
// Why not Asio's SSL stream: it keeps two 17 KiB transfer buffers and a 17 KiB BIO pair per
// connection for as long as the connection lives, some 70 KiB whether or not a byte moves. Here
// an idle connection holds only OpenSSL's session state (its record buffers are released when
// empty, SSL_MODE_RELEASE_BUFFERS on the context), and a connection that has sent nothing yet
// holds no SSL object at all: it is made when the first bytes of the handshake arrive.
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <array>
#include <boost/asio/append.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/error.hpp>
#include <memory>
#include <utility>

#include "http/openssl_context.h"
#include "http/tls_channel.h"
#include "http/tls_context.h"

namespace velmo {
namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

// The error of a failed SSL call whose SSL_get_error is `kind`; `result` is the call's return.
error_code failureOf(int kind, int result) {
    const unsigned long queued = ERR_get_error();
    ERR_clear_error();
    if (kind == SSL_ERROR_ZERO_RETURN) return asio::error::eof;
    if (kind == SSL_ERROR_SYSCALL && queued == 0) {
        // The peer closed TCP without close_notify (result 0) or the socket failed. HTTP's own
        // framing tells a cut response, so a missing close_notify matters to no caller.
        return result == 0 ? error_code(asio::error::eof)
                           : error_code(asio::error::connection_reset);
    }
    if (queued != 0) return error_code(static_cast<int>(queued), asio::error::get_ssl_category());
    return asio::ssl::error::stream_truncated;
}

// OpenSSL reads and writes the socket through Asio's own non-blocking calls: those never raise
// SIGPIPE when the peer has gone (OpenSSL's socket BIO would, and kill the service), and they
// take the socket as it is on each platform. A call the socket cannot take at once asks OpenSSL
// to retry, and the channel waits for the socket.
int bioWrite(BIO* bio, const char* data, int size) {
    auto& socket = *static_cast<tcp::socket*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    error_code ec;
    const std::size_t n = socket.write_some(asio::buffer(data, static_cast<std::size_t>(size)), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) BIO_set_retry_write(bio);
    return ec ? -1 : static_cast<int>(n);
}

int bioRead(BIO* bio, char* data, int size) {
    auto& socket = *static_cast<tcp::socket*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    error_code ec;
    const std::size_t n = socket.read_some(asio::buffer(data, static_cast<std::size_t>(size)), ec);
    if (ec == asio::error::eof) return 0;
    if (ec == asio::error::would_block || ec == asio::error::try_again) BIO_set_retry_read(bio);
    return ec ? -1 : static_cast<int>(n);
}

long bioControl(BIO*, int command, long, void*) {
    return command == BIO_CTRL_FLUSH ? 1 : 0;  // writes are never buffered here
}

int bioCreate(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
}

const BIO_METHOD* socketBio() {
    static BIO_METHOD* const method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "asio socket");
        BIO_meth_set_write(m, bioWrite);
        BIO_meth_set_read(m, bioRead);
        BIO_meth_set_ctrl(m, bioControl);
        BIO_meth_set_create(m, bioCreate);
        return m;
    }();
    return method;
}

// `handler` as a handler of an SSL call's (error, result): the result, a byte count, as size_t.
auto sized(TlsChannel::IoHandler handler) {
    return [h = std::move(handler)](error_code ec, int n) mutable {
        std::move(h)(ec, n > 0 ? static_cast<std::size_t>(n) : 0);
    };
}

class OpenSslChannel final : public TlsChannel,
                             public std::enable_shared_from_this<OpenSslChannel> {
  public:
    OpenSslChannel(SSL_CTX* context, tcp::socket socket)
        : context_(context), socket_(std::move(socket)) {}
    ~OpenSslChannel() override {
        if (ssl_ != nullptr) SSL_free(ssl_);
    }

    tcp::socket& socket() override { return socket_; }

    void asyncHandshake(HandshakeHandler handler) override {
        // Nothing is allocated for the handshake until the client's first bytes are there.
        auto slot = asio::get_associated_cancellation_slot(handler);
        socket_.async_wait(
            tcp::socket::wait_read,
            asio::bind_cancellation_slot(slot, [self = shared_from_this(), slot,
                                                h = std::move(handler)](error_code ec) mutable {
                // Readable with nothing to read: the client closed without a word.
                if (!ec && self->socket_.available(ec) == 0 && !ec) ec = asio::error::eof;
                if (!ec) ec = self->makeSsl();
                if (ec) return std::move(h)(ec);
                self->attempt(
                    [](SSL* ssl) { return SSL_accept(ssl); },
                    [h = std::move(h)](error_code done, int) mutable { std::move(h)(done); }, slot,
                    true);
            }));
    }

    void asyncReadSome(asio::mutable_buffer buffer, IoHandler handler) override {
        if (buffer.size() == 0)
            return completeSoon(std::move(handler), error_code(), std::size_t{0});
        auto slot = asio::get_associated_cancellation_slot(handler);
        attempt(
            [buffer](SSL* ssl) {
                return SSL_read(ssl, buffer.data(), static_cast<int>(clamped(buffer.size())));
            },
            sized(std::move(handler)), slot);
    }

    void asyncWaitReadable(HandshakeHandler handler) override {
        if (ssl_ != nullptr && SSL_has_pending(ssl_) == 1) {
            return completeSoon(std::move(handler), error_code());
        }
        socket_.async_wait(tcp::socket::wait_read, std::move(handler));
    }

    void asyncWriteSome(TlsRecordPieces front, IoHandler handler) override {
        if (front.empty()) return completeSoon(std::move(handler), error_code(), std::size_t{0});
        auto slot = asio::get_associated_cancellation_slot(handler);
        writing_ = true;
        attempt([front](SSL* ssl) { return writeRecord(ssl, front); },
                [self = shared_from_this(), h = sized(std::move(handler))](error_code ec,
                                                                           int n) mutable {
                    self->writing_ = false;
                    // A write that failed or was given up may have sent part of a record.
                    self->halfWritten_ = n <= 0;
                    std::move(h)(ec, n);
                },
                slot);
    }

    std::size_t readSome(asio::mutable_buffer buffer, error_code& ec) override {
        if (!established()) return wouldBlock(ec);
        if (buffer.size() == 0) {
            ec = {};
            return 0;
        }
        ERR_clear_error();
        const int n = SSL_read(ssl_, buffer.data(), static_cast<int>(clamped(buffer.size())));
        return outcome(n, ec);
    }

    std::size_t writeSome(const TlsRecordPieces& front, error_code& ec) override {
        if (writing_ || !established()) return wouldBlock(ec);
        if (front.empty()) {
            ec = {};
            return 0;
        }
        ERR_clear_error();
        return outcome(writeRecord(ssl_, front), ec, true);
    }

    std::size_t decryptedPending() const override {
        return ssl_ != nullptr ? static_cast<std::size_t>(std::max(SSL_pending(ssl_), 0)) : 0;
    }

    std::size_t writeNow(asio::const_buffer buffer, error_code& ec) override {
        // Other bytes than those of a half-sent record may not follow it.
        if (halfWritten_) return wouldBlock(ec);
        TlsRecordPieces front;
        if (buffer.size() != 0) front.pieces[front.count++] = buffer;
        return writeSome(front, ec);
    }

    void closeNotify() override {
        // A record half-sent by a pending write must not be cut by the alert.
        if (writing_ || halfWritten_ || !established()) return;
        error_code ignored;
        socket_.non_blocking(true, ignored);
        ERR_clear_error();
        SSL_shutdown(ssl_);
        ERR_clear_error();
    }

  private:
    bool established() const { return ssl_ != nullptr && SSL_is_init_finished(ssl_); }

    static std::size_t wouldBlock(error_code& ec) {
        ec = asio::error::would_block;
        return 0;
    }

    // The result of an SSL_read or SSL_write that was not to wait: bytes, would_block where
    // OpenSSL asks for the socket, or the failure. `write`: a write that has to wait may have
    // left part of its record unsent.
    std::size_t outcome(int n, error_code& ec, bool write = false) {
        if (n > 0) {
            if (write) halfWritten_ = false;
            ec = {};
            return static_cast<std::size_t>(n);
        }
        const int kind = SSL_get_error(ssl_, n);
        if (kind == SSL_ERROR_WANT_WRITE || kind == SSL_ERROR_WANT_READ) {
            if (write) halfWritten_ = true;
            ERR_clear_error();
            return wouldBlock(ec);
        }
        ec = failureOf(kind, n);
        return 0;
    }

    // One SSL_write of the front of `front`: the first piece from where it is when it goes
    // alone, else the pieces gathered into one record. The gathering room is per thread: a
    // retry gathers the same pieces again, so OpenSSL (which accepts a moved buffer of the same
    // bytes, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER) finds the bytes it was given before.
    static int writeRecord(SSL* ssl, const TlsRecordPieces& front) {
        if (front.direct()) {
            const asio::const_buffer piece = front.pieces[0];
            return SSL_write(ssl, piece.data(), static_cast<int>(clamped(piece.size())));
        }
        thread_local std::array<unsigned char, kTlsRecordSize> record;
        const std::size_t size = gatherTlsRecord(front, record);
        return SSL_write(ssl, record.data(), static_cast<int>(size));
    }

    // An SSL call's byte count is an int.
    static std::size_t clamped(std::size_t size) { return std::min<std::size_t>(size, 1 << 30); }

    template <class Handler, class... Results>
    void completeSoon(Handler handler, Results... results) {
        asio::post(socket_.get_executor(), asio::append(std::move(handler), results...));
    }

    error_code makeSsl() {
        if (ssl_ != nullptr) return {};
        error_code ec;
        socket_.non_blocking(true, ec);
        if (ec) return ec;
        ssl_ = SSL_new(context_);
        BIO* bio = ssl_ != nullptr ? BIO_new(socketBio()) : nullptr;
        if (bio == nullptr) return failureOf(SSL_ERROR_SSL, 0);
        BIO_set_data(bio, &socket_);
        SSL_set_bio(ssl_, bio, bio);  // one reference, for both directions
        return {};
    }

    // Runs `call` (an SSL call on the socket) until it succeeds or fails for good, waiting for
    // the socket in between as OpenSSL asks; then `handler` gets (error, call's result). `slot`,
    // the caller's cancellation slot, reaches each wait. The channel stays alive meanwhile.
    // `resumed`: called from a completed wait, where the handler may run at once.
    template <class Call, class Handler>
    void attempt(Call call, Handler handler, asio::cancellation_slot slot, bool resumed = false) {
        const auto finish = [&](error_code ec, int result) {
            if (resumed) return std::move(handler)(ec, result);
            completeSoon(std::move(handler), ec, result);
        };
        if (ssl_ == nullptr) return finish(asio::error::not_connected, 0);
        ERR_clear_error();
        const int result = call(ssl_);
        if (result > 0) return finish({}, result);
        const int kind = SSL_get_error(ssl_, result);
        if (kind != SSL_ERROR_WANT_READ && kind != SSL_ERROR_WANT_WRITE) {
            return finish(failureOf(kind, result), 0);
        }
        ERR_clear_error();
        socket_.async_wait(
            kind == SSL_ERROR_WANT_READ ? tcp::socket::wait_read : tcp::socket::wait_write,
            asio::bind_cancellation_slot(slot, [self = shared_from_this(), call, slot,
                                                h = std::move(handler)](error_code ec) mutable {
                if (ec) return std::move(h)(ec, 0);
                self->attempt(call, std::move(h), slot, true);
            }));
    }

    SSL_CTX* const context_;
    tcp::socket socket_;
    SSL* ssl_ = nullptr;        // made by the handshake once the client has sent its first bytes
    bool writing_ = false;      // an asynchronous write is in progress
    bool halfWritten_ = false;  // a write that had to wait left part of its record unsent
};

}  // namespace

std::shared_ptr<TlsChannel> makeTlsChannel(TlsContext& context, tcp::socket socket) {
    return std::make_shared<OpenSslChannel>(context.ssl.native_handle(), std::move(socket));
}

}  // namespace velmo
