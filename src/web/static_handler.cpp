/*
 * Copies the request's method, target and range and condition headers into a StaticRequest, lets
 * planStaticResponse decide the answer, and writes it. The head is sent alone when there is no
 * body to send; otherwise the body follows in blocks read one at a time, so memory use doesn't
 * grow with the file. The result is true only if everything was written and the request allows the
 * connection to be kept.
 */
#include "web/static_handler.h"

#include <algorithm>
#include <array>
#include <boost/asio.hpp>
#include <boost/beast/http.hpp>
#include <vector>

#include "web/response_writer.h"
#include "web/static_files.h"
#include "web/write_all.h"

namespace velmo {
namespace asio = boost::asio;
namespace http = boost::beast::http;

namespace {

constexpr std::size_t kBlockSize = 64 * 1024;

std::optional<std::string> headerOf(const HttpRequest& request, http::field field) {
    const auto it = request.find(field);
    if (it == request.end()) return std::nullopt;
    return std::string(it->value());
}

}  // namespace

asio::awaitable<bool> serveStatic(asio::ip::tcp::socket& socket, const HttpRequest& request,
                                  const FileSource& source, const RequestTarget& target) {
    StaticRequest plan;
    plan.method = std::string(request.method_string());
    plan.path = target.path;
    plan.rawQuery = target.rawQuery;
    plan.range = headerOf(request, http::field::range);
    plan.ifRange = headerOf(request, http::field::if_range);
    plan.ifModifiedSince = headerOf(request, http::field::if_modified_since);
    plan.ifUnmodifiedSince = headerOf(request, http::field::if_unmodified_since);
    const StaticResponse response = planStaticResponse(source, plan);

    const std::string head = responseHeadFor(request, response.status, response.headers);
    const bool keepAlive = keepAliveAfter(request);
    if (response.headOnly || response.contentLength == 0) {
        const auto ec = co_await writeAll(socket, asio::buffer(head));
        co_return !ec && keepAlive;
    }

    // The head goes out with the first block, so a small file takes one write.
    std::vector<char> block(static_cast<std::size_t>(std::min<std::uint64_t>(response.contentLength, kBlockSize)));
    std::uint64_t position = 0;
    bool first = true;
    while (position < response.contentLength) {
        const std::size_t n = readBodyAt(response, position, block);
        if (n == 0) co_return false;  // the file shrank or failed: the length sent can't be kept
        // After the first block the head's buffer has length 0 and adds nothing to the write.
        const std::array<asio::const_buffer, 2> buffers{
            asio::buffer(head.data(), first ? head.size() : 0), asio::buffer(block.data(), n)};
        const auto ec = co_await writeAll(socket, buffers);
        if (ec) co_return false;
        // Advancing by the bytes actually read keeps a short read correct: the next one starts
        // where it ended.
        position += n;
        first = false;
    }
    co_return keepAlive;
}

}  // namespace velmo
