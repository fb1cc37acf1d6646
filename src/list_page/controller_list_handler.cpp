/*
 * Answers a request with a JSON list built from a survey: the coroutine waits for the survey,
 * renders its result and writes it with status 200, even when nothing was found.
 */
#include "list_page/controller_list_handler.h"

#include <boost/asio.hpp>
#include <chrono>
#include <utility>
#include <vector>

#include "discovery/discovery_all.h"
#include "http/response_writer.h"
#include "list_page/controller_list_json.h"
#include "list_page/survey_metrics.h"

namespace velmo {

boost::asio::awaitable<bool> ControllerList(HttpStream& stream, const HttpRequest& request,
                                            std::uint16_t queryPort, InterfaceSource interfaces) {
    const SerialByIP serials = co_await countedSurvey(queryPort, std::move(interfaces));
    const std::string body = controllerListJson(
        std::vector<std::pair<std::string, std::string>>(serials.begin(), serials.end()));
    HeaderList headers;
    // Counts the bytes of the finished text, so the body is built before the headers.
    headers.emplace_back("Content-Length", std::to_string(body.size()));
    headers.emplace_back("Content-Type", "application/json");
    headers.emplace_back("Cache-Control", "no-store");
    // Awaiting here keeps body alive until the write ends.
    co_return co_await writeResponse(stream, request, 200, std::move(headers), body);
}

}  // namespace velmo
