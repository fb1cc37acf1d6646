// Reading one HTTP/1.1 request from the bytes of a connection, apart from any socket: the caller
// reads into the buffer, the reader parses what is there. Limits that hold whatever the client
// sends:
// - the request head (request line and header fields) may take at most kRequestHeadLimit bytes;
//   beyond that the answer is 414 when the request line alone does not fit, else 431;
// - a body is read past (so the next request on the connection is found) but never kept; one
//   longer than kRequestBodyLimit is answered 413;
// - the buffer never holds more than the head limit plus one read of kRequestReadSize bytes.
#pragma once

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmo {

using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;

inline constexpr std::size_t kRequestHeadLimit = 8 * 1024;  // the HTTP library's default
inline constexpr std::uint64_t kRequestBodyLimit = 1 << 20;
inline constexpr std::size_t kRequestReadSize = 4 * 1024;

// A body type that counts what it is given and keeps nothing: no handler of this server reads a
// request body.
struct DiscardedBody {
    struct value_type {};
    class reader {
      public:
        template <bool isRequest, class Fields>
        reader(boost::beast::http::header<isRequest, Fields>&, value_type&) {}
        void init(const boost::optional<std::uint64_t>&, boost::beast::error_code& ec) { ec = {}; }
        template <class ConstBufferSequence>
        std::size_t put(const ConstBufferSequence& buffers, boost::beast::error_code& ec) {
            ec = {};
            return boost::asio::buffer_size(buffers);
        }
        void finish(boost::beast::error_code& ec) { ec = {}; }
    };
};

class RequestReader {
  public:
    enum class State {
        NeedMore,  // read at most kRequestReadSize more bytes into the buffer, then take() again
        Done,      // a whole request: release() it; what follows it stays in the buffer
        Refused,   // the request cannot be served: write refusal(), then close the connection
    };

    RequestReader();

    // Parses what `buffer` holds, consuming what belongs to this request.
    State take(boost::beast::flat_buffer& buffer);
    // The connection ended (the peer closed, or reading failed) before the request was whole.
    // Nothing is answered then.
    bool gotSome() const { return parser_.got_some(); }
    // The whole answer to a refused request ("HTTP/1.1 431 ...", with Connection: close), on a
    // TLS connection when `secure`.
    std::string refusal(bool secure) const;
    // The status of that answer (413, 414 or 431); 0 before a refusal.
    int refusedStatus() const { return refusedStatus_; }
    // The request, once Done. Its body is always empty.
    HttpRequest release();

  private:
    boost::beast::http::request_parser<DiscardedBody> parser_;
    int refusedStatus_ = 0;
    std::size_t headTaken_ = 0;  // bytes of the head the parser has consumed
};

}  // namespace velmo
