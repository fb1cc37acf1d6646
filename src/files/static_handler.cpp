/*
 * Turns a parsed request into a planned answer, sends its head, then streams the body in blocks
 * pulled from that plan. The connection may go on only if the write succeeded and the request
 * allows keep-alive.
 */
#include "files/static_handler.h"

#include <boost/asio.hpp>

#include "files/block_writer.h"
#include "files/static_files.h"
#include "files/static_request_fields.h"
#include "http/request_fields.h"
#include "http/response_writer.h"
#include "http/write_all.h"

namespace velmo {
namespace asio = boost::asio;

asio::awaitable<bool> serveStatic(RequestContext& context, const FileSource& source,
                                  const RequestTarget& target) {
    HttpStream& stream = context.stream;
    const HttpRequest& request = context.request;
    const StaticResponse response = planStaticResponse(source, staticRequestOf(request, target));

    const std::string head = responseHeadFor(stream, request, response.status, response.headers);
    const bool keepAlive = keepAliveAfter(request);
    // A redirect or an empty file has no body bytes, so it ends here just as a HEAD or 304 answer
    // does.
    if (response.headOnly || response.contentLength == 0) {
        const auto ec = co_await writeAll(stream, asio::buffer(head));
        co_return !ec && keepAlive;
    }

    // A file that shrank or failed cannot keep the length sent: the connection is given up.
    const bool written =
        co_await writeHeadAndBlocks(stream, head, response.contentLength,
                                    [&response](std::uint64_t position, std::span<char> out) {
                                        // The reference stays good because `response` lives in
                                        // this coroutine's frame until the awaited write ends.
                                        return readBodyAt(response, position, out);
                                    });
    co_return written&& keepAlive;
}

}  // namespace velmo
