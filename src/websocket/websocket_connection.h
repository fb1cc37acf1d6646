// A WebSocket connection after a successful opening handshake, server side (RFC 6455).
//
// The connection owns its stream (plain or TLS). One task reads (readSome); any task on the
// connection's executor may write (writeTexts, close): writes are serialised, each frame goes out
// whole.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/ordered_writer.h"
#include "http/http_stream.h"
#include "websocket/ws_frame.h"

namespace velmo {

class WebSocketConnection {
  public:
    // `target` is the request URI of the upgrade request; `alreadyRead` holds the bytes the HTTP
    // server read past the request, the start of the first frames.
    WebSocketConnection(HttpStream stream, std::string target, std::string_view alreadyRead = {});
    WebSocketConnection(const WebSocketConnection&) = delete;
    WebSocketConnection& operator=(const WebSocketConnection&) = delete;

    const std::string& target() const { return target_; }
    // The client's end of the connection.
    const boost::asio::ip::tcp::endpoint& remote() const { return remote_; }

    // Reads between 1 and `max` bytes of message payload into `out`, text and binary frames
    // alike, all from one frame; empty frames yield nothing. `out` gets its room only once a
    // frame has come, so a connection waiting for one holds no payload buffer. Control frames
    // are handled inside: a ping is answered with a pong of the same payload, a pong is ignored.
    // A close frame gives asio::error::eof. A frame that breaks the protocol makes the connection
    // send a close frame with status 1002 and then also gives eof: an unmasked or malformed frame,
    // a continuation with no fragmented message open, a new text or binary frame while one is,
    // a close frame whose payload is one byte or a status code not to be sent.
    boost::asio::awaitable<std::pair<boost::system::error_code, std::size_t>> readSome(
        std::string& out, std::size_t max);

    // Like readSome, but takes only what has already arrived: where readSome would wait for the
    // peer it returns 0 bytes and no error. A failure of the connection found meanwhile is left
    // for the next readSome to report; a close frame or a broken frame is reported as readSome
    // would. Control frames are handled as readSome does.
    boost::asio::awaitable<std::pair<boost::system::error_code, std::size_t>> readArrived(
        std::string& out, std::size_t max);

    // True when the last read returned part of a frame whose payload goes on.
    bool frameContinues() const { return inFrame_; }

    // False when readArrived would surely find nothing: all that had arrived has been taken.
    bool mayHaveArrived() const { return !drained_ || !pending_.empty(); }

    // Sends each payload as one unfragmented text frame, all of them in one write. The result
    // may be ignored: a broken connection shows as a failed read. What the connection does not
    // take at once is written while `alongside` runs, if given; should it end first, the write
    // is given up (a frame may be left half-sent) with operation_aborted.
    boost::asio::awaitable<boost::system::error_code> writeTexts(
        const std::vector<std::string>& payloads,
        const std::function<boost::asio::awaitable<void>()>& alongside = {});

    // Sends one unfragmented text frame whose payload is `parts`, one after the other (they must
    // make whole UTF-8 characters), with `alongside` as for writeTexts.
    boost::asio::awaitable<boost::system::error_code> writeTextParts(
        const std::vector<boost::asio::const_buffer>& parts,
        const std::function<boost::asio::awaitable<void>()>& alongside = {});

    // Sends `payload` as one unfragmented binary frame.
    boost::asio::awaitable<boost::system::error_code> writeBinary(std::string_view payload);

    // Sends a close frame with `status` and closes the TCP connection at once, without waiting
    // for the peer's close frame. Pending reads fail. Safe to call more than once.
    boost::asio::awaitable<void> close(std::uint16_t status = 1000);

    // Closes the TCP connection without a close frame.
    void abort();

    // The text of a failed read on this connection ("EOF" at the end of the stream).
    std::string readErrorText(const boost::system::error_code& ec) const;

  private:
    boost::asio::awaitable<std::pair<boost::system::error_code, std::size_t>> readPayload(
        std::string& out, std::size_t max, bool wait);
    // Reads until `pending_` holds `atLeast` bytes; without `wait`, only what has arrived, and
    // would_block when that is not enough.
    boost::asio::awaitable<boost::system::error_code> fill(std::size_t atLeast, bool wait = true);
    // True when a read that returned less than it asked for took all that had arrived.
    bool shortReadDrained(std::size_t got, std::size_t asked) const;
    boost::asio::awaitable<boost::system::error_code> writeFrame(WsOpcode opcode,
                                                                 std::string_view payload);
    template <class ConstBufferSequence>
    boost::asio::awaitable<boost::system::error_code> writeBuffers(
        const ConstBufferSequence& frames,
        const std::function<boost::asio::awaitable<void>()>& alongside = {});

    HttpStream stream_;
    const std::string target_;
    boost::asio::ip::tcp::endpoint local_, remote_;  // constant after construction
    OrderedWriter<HttpStream> writer_;
    bool closed_ = false;

    // Bytes received but not yet taken by the frame reader.
    std::vector<std::uint8_t> pending_;
    boost::system::error_code deferredError_;  // a failed top-up read, for the next fill
    // The last read of the socket took all that had arrived: a read that does not wait need
    // not look again before the next read that waits.
    bool drained_ = false;
    WsMessageState message_;  // whether a fragmented message is open
    // The data frame being read: its header and how much of its payload was already returned.
    WsFrameHeader frame_;
    std::uint64_t frameOffset_ = 0;
    bool inFrame_ = false;
};

}  // namespace velmo
