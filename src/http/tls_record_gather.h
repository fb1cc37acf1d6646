// What one TLS write sends of a buffer sequence, so that a write made of small pieces (a
// WebSocket frame's header and payload, a response head and its first block) goes out as one
// record rather than one record a piece.
//
// A TLS library writes one contiguous buffer a call. TlsRecordPieces takes, from the front of a
// sequence, the pieces one record can hold; gatherTlsRecord copies them into one record's worth
// of room when there is more than one. A first piece that fills a record alone is written from
// where it is, without a copy.
#pragma once

#include <algorithm>
#include <array>
#include <boost/asio/buffer.hpp>
#include <cstddef>
#include <cstring>

namespace velmo {

// The most plaintext a TLS record carries (TLS 1.2 and 1.3 alike).
inline constexpr std::size_t kTlsRecordSize = 16 * 1024;

// The non-empty pieces at the front of a write, up to the first that reaches kTlsRecordSize in
// all (or kMaxPieces of them). A plain value: it refers to the caller's bytes, which must stay as
// they are until the write completes, and a write retried after would_block must be handed the
// same pieces.
struct TlsRecordPieces {
    static constexpr std::size_t kMaxPieces = 32;
    std::array<boost::asio::const_buffer, kMaxPieces> pieces{};
    std::size_t count = 0;

    bool empty() const { return count == 0; }

    template <class ConstBufferSequence>
    static TlsRecordPieces of(const ConstBufferSequence& buffers) {
        TlsRecordPieces front;
        std::size_t total = 0;
        const auto end = boost::asio::buffer_sequence_end(buffers);
        for (auto it = boost::asio::buffer_sequence_begin(buffers);
             it != end && front.count < kMaxPieces && total < kTlsRecordSize; ++it) {
            const boost::asio::const_buffer piece(*it);
            if (piece.size() == 0) continue;
            front.pieces[front.count++] = piece;
            total += piece.size();
        }
        return front;
    }

    // True when the pieces go out from where they are: one piece, or a first piece that fills a
    // record by itself (the rest then waits for the next write).
    bool direct() const { return count == 1 || pieces[0].size() >= kTlsRecordSize; }
};

// Copies the front of `front` into `record`, at most kTlsRecordSize bytes, in order; returns how
// many. The last piece copied may be cut: what is left of it goes with the next write.
inline std::size_t gatherTlsRecord(const TlsRecordPieces& front,
                                   std::array<unsigned char, kTlsRecordSize>& record) {
    std::size_t filled = 0;
    for (std::size_t i = 0; i < front.count && filled < record.size(); ++i) {
        const std::size_t n = std::min(front.pieces[i].size(), record.size() - filled);
        std::memcpy(record.data() + filled, front.pieces[i].data(), n);
        filled += n;
    }
    return filled;
}

}  // namespace velmo
