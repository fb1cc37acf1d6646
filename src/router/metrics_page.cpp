/*
 * Answers a metrics scrape with the text of the service's metrics, and refuses methods other than
 * GET and HEAD with a 405.
 */
#include "router/metrics_page.h"

#include <boost/asio.hpp>
#include <boost/beast/http.hpp>

#include "http/response_writer.h"
#include "metrics/service_metrics.h"

namespace velmo {
namespace http = boost::beast::http;

namespace {

constexpr std::string_view kNotAllowed = "405 method not allowed\n";

// Built outside the coroutine (GCC 12 miscompiles braced lists of pairs in a coroutine's frame).
HeaderList scrapeHeaders(std::size_t length, std::string_view type) {
    HeaderList headers;
    headers.emplace_back("Cache-Control", "no-store");
    headers.emplace_back("Content-Length", std::to_string(length));
    headers.emplace_back("Content-Type", type);
    return headers;
}

}  // namespace

boost::asio::awaitable<bool> MetricsPage(HttpStream& stream, const HttpRequest& request) {
    if (request.method() != http::verb::get && request.method() != http::verb::head) {
        HeaderList headers = scrapeHeaders(kNotAllowed.size(), "text/plain; charset=utf-8");
        // HTTP requires a 405 to name the methods that are allowed; keep this list in step with
        // the test above.
        headers.emplace_back("Allow", "GET, HEAD");
        co_return co_await writeResponse(stream, request, 405, std::move(headers), kNotAllowed);
    }
    // HEAD runs the scrape too, so its Content-Length is that of a real body. The local keeps the
    // text alive while writeResponse is suspended.
    const std::string body = metrics::serviceMetrics().scrape();
    co_return co_await writeResponse(
        stream, request, 200, scrapeHeaders(body.size(), metrics::kExpositionContentType), body);
}

}  // namespace velmo
