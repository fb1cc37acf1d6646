// The TLS channel of the OpenSSL build: Asio's SSL stream over the connection's socket.
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <memory>
#include <utility>

#include "web/openssl_context.h"
#include "web/tls_channel.h"
#include "web/tls_context.h"

namespace velmo {
namespace asio = boost::asio;
namespace ssl = asio::ssl;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

class OpenSslChannel final : public TlsChannel,
                             public std::enable_shared_from_this<OpenSslChannel> {
    // The handler, holding the channel until the operation completes: Asio's SSL operations use
    // the stream's state when they resume, also after the socket has been closed under them.
    // Cancellation still reaches the operation. `busy`, when given, is cleared on completion.
    // A peer that closes TCP without TLS's close_notify ends the stream like one that sends it:
    // HTTP's own framing tells a cut response, so the difference matters to no caller.
    template <class Handler>
    auto keepingAlive(Handler handler, bool* busy = nullptr) {
        auto slot = asio::get_associated_cancellation_slot(handler);
        return asio::bind_cancellation_slot(
            slot, [self = shared_from_this(), busy, h = std::move(handler)](
                      error_code ec, auto... results) mutable {
                if (busy != nullptr) *busy = false;
                if (ec == ssl::error::stream_truncated) ec = asio::error::eof;
                std::move(h)(ec, results...);
            });
    }

  public:
    OpenSslChannel(ssl::context& context, tcp::socket socket)
        : socket_(std::move(socket)), stream_(socket_, context) {}

    tcp::socket& socket() override { return socket_; }

    void asyncHandshake(HandshakeHandler handler) override {
        stream_.async_handshake(ssl::stream_base::server, keepingAlive(std::move(handler)));
    }

    void asyncReadSome(asio::mutable_buffer buffer, IoHandler handler) override {
        stream_.async_read_some(buffer, keepingAlive(std::move(handler)));
    }

    void asyncWriteSome(asio::const_buffer buffer, IoHandler handler) override {
        writing_ = true;
        stream_.async_write_some(buffer, keepingAlive(std::move(handler), &writing_));
    }

    std::size_t writeNow(asio::const_buffer buffer, error_code& ec) override {
        if (writing_) {
            ec = asio::error::would_block;
            return 0;
        }
        return stream_.write_some(buffer, ec);
    }

    void closeNotify() override {
        // A record half-sent by a pending write must not be cut by the alert.
        if (writing_) return;
        error_code ignored;
        socket_.non_blocking(true, ignored);
        // Sends the alert, then finds the peer's answer missing and returns at once.
        stream_.shutdown(ignored);
    }

  private:
    tcp::socket socket_;
    ssl::stream<tcp::socket&> stream_;
    bool writing_ = false;
};

}  // namespace

std::shared_ptr<TlsChannel> makeTlsChannel(TlsContext& context, tcp::socket socket) {
    return std::make_shared<OpenSslChannel>(context.ssl, std::move(socket));
}

}  // namespace velmo
