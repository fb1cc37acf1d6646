#include "http/request_reader.h"

#include <boost/beast/http/error.hpp>

#include "http/response_head.h"

namespace velmo {
namespace http = boost::beast::http;

namespace {

std::string_view asText(boost::asio::const_buffer bytes) {
    return {static_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

RequestReader::RequestReader() {
    parser_.header_limit(static_cast<std::uint32_t>(kRequestHeadLimit));
    parser_.body_limit(kRequestBodyLimit);
}

RequestReader::State RequestReader::take(boost::beast::flat_buffer& buffer) {
    for (;;) {
        if (parser_.is_done()) return State::Done;
        if (buffer.size() == 0) return State::NeedMore;
        boost::beast::error_code ec;
        const bool inHead = !parser_.is_header_done();
        const std::size_t used = parser_.put(buffer.data(), ec);
        const std::string_view unused = asText(buffer.data()).substr(used);
        buffer.consume(used);
        if (inHead) headTaken_ += used;
        // The parser takes the head a line at a time and judges its limit against what it is
        // given at once, so the head's total is counted here.
        // (Not eager: a put that completes the head stops there, so `used` is all head.)
        const bool headTooLong = ec == http::error::header_limit ||
                                 headTaken_ > kRequestHeadLimit ||
                                 (ec == http::error::need_more && !parser_.is_header_done() &&
                                  headTaken_ + unused.size() > kRequestHeadLimit);
        if (headTooLong) {
            // The parser takes the request line as soon as it is whole; one that does not end
            // within the limit means the target is too long.
            const bool lineEnded =
                headTaken_ > 0 ||
                unused.substr(0, kRequestHeadLimit).find('\n') != std::string_view::npos;
            refusedStatus_ = lineEnded ? 431 : 414;
            return State::Refused;
        }
        if (ec == http::error::need_more) return State::NeedMore;
        if (!ec) continue;
        refusedStatus_ = ec == http::error::body_limit ? 413 : 400;
        return State::Refused;
    }
}

std::string RequestReader::refusal(bool secure) const {
    return closingAnswer(refusedStatus_, secure);
}

HttpRequest RequestReader::release() {
    return HttpRequest(std::move(parser_.release().base()));
}

}  // namespace velmo
