#include "files/static_handler.h"

#include <algorithm>
#include <array>
#include <boost/asio.hpp>
#include <vector>

#include "files/static_files.h"
#include "files/static_request_fields.h"
#include "http/request_fields.h"
#include "http/response_writer.h"
#include "http/write_all.h"

namespace velmo {
namespace asio = boost::asio;

namespace {

constexpr std::size_t kBlockSize = 64 * 1024;

}  // namespace

asio::awaitable<bool> serveStatic(RequestContext& context, const FileSource& source,
                                  const RequestTarget& target) {
    HttpStream& stream = context.stream;
    const HttpRequest& request = context.request;
    const StaticResponse response = planStaticResponse(source, staticRequestOf(request, target));

    const std::string head = responseHeadFor(stream, request, response.status, response.headers);
    const bool keepAlive = keepAliveAfter(request);
    if (response.headOnly || response.contentLength == 0) {
        const auto ec = co_await writeAll(stream, asio::buffer(head));
        co_return !ec && keepAlive;
    }

    // The head goes out with the first block, so a small file takes one write.
    std::vector<char> block(
        static_cast<std::size_t>(std::min<std::uint64_t>(response.contentLength, kBlockSize)));
    std::uint64_t position = 0;
    bool first = true;
    while (position < response.contentLength) {
        const std::size_t n = readBodyAt(response, position, block);
        if (n == 0) co_return false;  // the file shrank or failed: the length sent can't be kept
        const std::array<asio::const_buffer, 2> buffers{
            asio::buffer(head.data(), first ? head.size() : 0), asio::buffer(block.data(), n)};
        const auto ec = co_await writeAll(stream, buffers);
        if (ec) co_return false;
        position += n;
        first = false;
    }
    co_return keepAlive;
}

}  // namespace velmo
