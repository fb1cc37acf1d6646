/*
 * Answers a page request by running one counted survey, rendering its result and writing it with
 * status 200.
 */
#include "list_page/front_page_handler.h"

#include <boost/asio.hpp>
#include <utility>
#include <vector>

#include "discovery/discovery_all.h"
#include "http/response_writer.h"
#include "list_page/front_page.h"
#include "list_page/survey_metrics.h"

namespace velmo {

boost::asio::awaitable<bool> FrontPage(HttpStream& stream, const HttpRequest& request,
                                       std::uint16_t queryPort, InterfaceSource interfaces) {
    const SerialByIP serials = co_await countedSurvey(queryPort, std::move(interfaces));
    // One row per answering controller, in the order the survey's map gives them.
    const std::vector<std::pair<std::string, std::string>> rows(serials.begin(), serials.end());
    const std::string page = renderFrontPage(rows);
    HeaderList headers;
    // The length is that of the finished page in bytes, so the page must be complete before the
    // headers are made.
    headers.emplace_back("Content-Length", std::to_string(page.size()));
    headers.emplace_back("Content-Type", "text/html; charset=utf-8");
    // The page lives in the coroutine's frame, which keeps it alive while the write is suspended.
    co_return co_await writeResponse(stream, request, 200, std::move(headers), page);
}

}  // namespace velmo
