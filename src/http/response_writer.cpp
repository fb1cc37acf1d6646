/*
 * Answers a request on its stream: the head is built from the request's version and keep-alive
 * wish, then sent with the body, and the caller learns whether to read on.
 */
#include "http/response_writer.h"
#include "http/write_all.h"

#include <array>
#include <boost/asio.hpp>
#include <boost/beast/http.hpp>

namespace velmo {
namespace asio = boost::asio;
namespace http = boost::beast::http;

bool keepAliveAfter(const HttpRequest& request) {
    return request.keep_alive();
}

std::string responseHeadFor(const HttpStream& stream, const HttpRequest& request, int status,
                            HeaderList headers) {
    // Counts an answer on every call, so call this once per response.
    metrics::serviceMetrics().answered(stream.countedAs(), status);
    const auto now =
        std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
    // Beast gives the version as 10 for HTTP/1.0 and 11 for HTTP/1.1.
    return formatResponseHead(status, std::move(headers), keepAliveAfter(request),
                              request.version() < 11, now, stream.secure());
}

asio::awaitable<bool> writeResponse(HttpStream& stream, const HttpRequest& request, int status,
                                    HeaderList&& headers, std::string_view body) {
    const std::string head = responseHeadFor(stream, request, status, std::move(headers));
    const bool withBody = request.method() != http::verb::head;
    // The buffers only point at the bytes: `head` lives in the coroutine frame, but the caller
    // must keep `body` alive until the write completes.
    const std::array<asio::const_buffer, 2> buffers{
        asio::buffer(head), asio::buffer(body.data(), withBody ? body.size() : 0)};
    const auto ec = co_await writeAll(stream, buffers);
    co_return !ec && keepAliveAfter(request);
}

}  // namespace velmo
