#include "websocket/websocket_connection.h"

#include <algorithm>
#include <array>
#include <boost/asio.hpp>
#include <utility>

#include "common/net_error_text.h"
#include "common/read_arrived.h"
#include "common/use_tuple.h"

namespace velmo {
namespace asio = boost::asio;
using boost::system::error_code;

namespace {
constexpr std::uint16_t kProtocolError = 1002;
// Frame headers are read in small gulps: an idle connection then holds little memory, and payload
// beyond the gulp is read straight into the caller's buffer. A full gulp is topped up with what
// has already arrived, up to kBurstSize, so a browser sending fast costs one system call for
// several frames rather than two for each.
constexpr std::size_t kFillSize = 256;
constexpr std::size_t kBurstSize = 8 * 1024;
}  // namespace

WebSocketConnection::WebSocketConnection(HttpStream stream, std::string target,
                                         std::string_view alreadyRead)
    : stream_(std::move(stream)),
      target_(std::move(target)),
      writer_(stream_),
      pending_(alreadyRead.begin(), alreadyRead.end()) {
    error_code ignored;
    local_ = stream_.local_endpoint(ignored);
    remote_ = stream_.remote_endpoint(ignored);
}

std::string WebSocketConnection::readErrorText(const error_code& ec) const {
    return velmo::readErrorText(ec, local_, remote_);
}

bool WebSocketConnection::shortReadDrained(std::size_t got, std::size_t asked) const {
    // A TLS read returns what is left of one record, and more records may be waiting.
    return got < asked && !stream_.secure();
}

asio::awaitable<error_code> WebSocketConnection::fill(std::size_t atLeast, bool wait) {
    if (!wait && pending_.size() < atLeast) {
        if (!drained_) {
            drained_ = appendArrived(
                stream_, pending_, std::max(atLeast - pending_.size(), kBurstSize), deferredError_);
        }
        if (pending_.size() < atLeast) co_return error_code(asio::error::would_block);
    }
    while (pending_.size() < atLeast) {
        if (deferredError_) co_return std::exchange(deferredError_, {});
        // A connection that waits for its next frame holds no more than one gulp.
        if (pending_.empty() && pending_.capacity() > kFillSize) pending_ = {};
        std::array<std::uint8_t, kFillSize> chunk;
        auto [ec, n] = co_await stream_.async_read_some(asio::buffer(chunk), kUseTuple);
        if (ec) co_return ec;
        pending_.insert(pending_.end(), chunk.begin(), chunk.begin() + n);
        drained_ = shortReadDrained(n, chunk.size()) ||
                   appendArrived(stream_, pending_, kBurstSize, deferredError_);
    }
    co_return error_code{};
}

asio::awaitable<std::pair<error_code, std::size_t>> WebSocketConnection::readSome(std::string& out,
                                                                                  std::size_t max) {
    // Not a coroutine of its own: a connection waiting for its next frame holds one frame less.
    return readPayload(out, max, true);
}

asio::awaitable<std::pair<error_code, std::size_t>> WebSocketConnection::readArrived(
    std::string& out, std::size_t max) {
    auto [ec, n] = co_await readPayload(out, max, false);
    if (ec == asio::error::would_block) ec = {};
    co_return std::pair{ec, n};
}

// Reads as readSome says; without `wait`, gives would_block where readSome would wait for the
// peer, having taken nothing that the next read would miss.
asio::awaitable<std::pair<error_code, std::size_t>> WebSocketConnection::readPayload(
    std::string& out, std::size_t max, bool wait) {
    const auto protocolError = [this]() -> asio::awaitable<std::pair<error_code, std::size_t>> {
        co_await close(kProtocolError);
        co_return std::pair{error_code(asio::error::eof), std::size_t{0}};
    };
    out.clear();
    for (;;) {
        if (inFrame_) {
            const std::uint64_t remaining = frame_.payloadLength - frameOffset_;
            const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, max));
            if (!pending_.empty()) {
                const auto taken = static_cast<std::ptrdiff_t>(std::min(want, pending_.size()));
                out.assign(pending_.begin(), pending_.begin() + taken);
                pending_.erase(pending_.begin(), pending_.begin() + taken);
                // Top the read up with what has already arrived of the same frame, so a message
                // is not split at the end of the header's gulp.
                if (out.size() < want) {
                    drained_ = appendArrived(stream_, out, want - out.size(), deferredError_);
                }
            } else if (!wait) {
                // A failure found here is left for the next read that waits to report.
                if (!drained_) drained_ = appendArrived(stream_, out, want, deferredError_);
                if (out.empty()) {
                    co_return std::pair{error_code(asio::error::would_block), std::size_t{0}};
                }
            } else {
                if (deferredError_) {
                    co_return std::pair{std::exchange(deferredError_, {}), std::size_t{0}};
                }
                out.resize(want);
                auto [ec, got] =
                    co_await stream_.async_read_some(asio::buffer(out.data(), want), kUseTuple);
                if (ec) co_return std::pair{ec, std::size_t{0}};
                out.resize(got);
                drained_ = shortReadDrained(got, want);
            }
            const std::size_t n = out.size();
            unmaskWsPayload(out, frame_.mask, frameOffset_);
            frameOffset_ += n;
            if (frameOffset_ == frame_.payloadLength) inFrame_ = false;
            co_return std::pair{error_code{}, n};
        }

        WsFrameHeader header;
        WsParse parsed;
        while ((parsed = parseWsFrameHeader(pending_, header)) == WsParse::NeedMore) {
            if (auto ec = co_await fill(pending_.size() + 1, wait))
                co_return std::pair{ec, std::size_t{0}};
        }
        if (parsed == WsParse::ProtocolError) co_return co_await protocolError();
        const WsFrameVerdict verdict = judgeWsClientFrame(header, message_);
        if (verdict == WsFrameVerdict::ProtocolError) co_return co_await protocolError();
        const auto length = static_cast<std::size_t>(header.payloadLength);
        // A control frame is taken only once all of it is in, so that a read that does not wait
        // leaves it whole for the next.
        if (verdict == WsFrameVerdict::Control) {
            if (auto ec = co_await fill(header.headerSize + length, wait))
                co_return std::pair{ec, std::size_t{0}};
        }
        pending_.erase(pending_.begin(),
                       pending_.begin() + static_cast<std::ptrdiff_t>(header.headerSize));

        if (verdict == WsFrameVerdict::Control) {
            std::string payload(pending_.begin(),
                                pending_.begin() + static_cast<std::ptrdiff_t>(length));
            pending_.erase(pending_.begin(),
                           pending_.begin() + static_cast<std::ptrdiff_t>(length));
            unmaskWsPayload(payload, header.mask, 0);
            if (header.opcode == static_cast<std::uint8_t>(WsOpcode::Close)) {
                if (!isValidWsClosePayload(payload)) co_return co_await protocolError();
                co_return std::pair{error_code(asio::error::eof), std::size_t{0}};
            }
            if (header.opcode == static_cast<std::uint8_t>(WsOpcode::Ping)) {
                co_await writeFrame(WsOpcode::Pong, payload);
            }
            continue;  // pongs are ignored
        }
        if (header.payloadLength == 0) continue;
        frame_ = header;
        frameOffset_ = 0;
        inFrame_ = true;
    }
}

asio::awaitable<error_code> WebSocketConnection::writeFrame(WsOpcode opcode,
                                                            std::string_view payload) {
    const std::string header = encodeWsFrameHeader(opcode, payload.size());
    const std::array<asio::const_buffer, 2> frame{asio::buffer(header), asio::buffer(payload)};
    co_return co_await writeBuffers(frame);
}

asio::awaitable<error_code> WebSocketConnection::writeTextParts(
    const std::vector<asio::const_buffer>& parts,
    const std::function<asio::awaitable<void>()>& alongside) {
    const std::string header = encodeWsFrameHeader(WsOpcode::Text, asio::buffer_size(parts));
    std::vector<asio::const_buffer> frame;
    frame.reserve(parts.size() + 1);
    frame.push_back(asio::buffer(header));
    frame.insert(frame.end(), parts.begin(), parts.end());
    co_return co_await writeBuffers(frame, alongside);
}

asio::awaitable<error_code> WebSocketConnection::writeBinary(std::string_view payload) {
    co_return co_await writeFrame(WsOpcode::Binary, payload);
}

asio::awaitable<error_code> WebSocketConnection::writeTexts(
    const std::vector<std::string>& payloads,
    const std::function<asio::awaitable<void>()>& alongside) {
    std::vector<std::string> headers;
    headers.reserve(payloads.size());
    std::vector<asio::const_buffer> frames;
    frames.reserve(2 * payloads.size());
    for (const std::string& payload : payloads) {
        headers.push_back(encodeWsFrameHeader(WsOpcode::Text, payload.size()));
        frames.push_back(asio::buffer(headers.back()));
        frames.push_back(asio::buffer(payload));
    }
    co_return co_await writeBuffers(frames, alongside);
}

template <class ConstBufferSequence>
asio::awaitable<error_code> WebSocketConnection::writeBuffers(
    const ConstBufferSequence& frames, const std::function<asio::awaitable<void>()>& alongside) {
    if (closed_) co_return error_code(asio::error::not_connected);
    const error_code ec =
        alongside ? co_await writer_.write(frames, alongside) : co_await writer_.write(frames);
    // A failed write leaves the connection broken, and Asio may not report it again: a later
    // write on a reset socket would wait for a readiness event that never comes.
    if (ec) closed_ = true;
    co_return ec;
}

asio::awaitable<void> WebSocketConnection::close(std::uint16_t status) {
    if (closed_) co_return;
    closed_ = true;
    // The close frame is sent only when no other frame is half-written, and without waiting:
    // a peer that does not read must not hold up the end of the connection.
    if (!writer_.writing()) {
        const std::string frame = encodeWsCloseFrame(status);
        error_code ec;
        stream_.non_blocking(true, ec);
        if (!ec) stream_.writeNow(asio::buffer(frame), ec);
    }
    abort();
    co_return;
}

void WebSocketConnection::abort() {
    closed_ = true;
    error_code ignored;
    stream_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    stream_.close(ignored);
}

}  // namespace velmo
