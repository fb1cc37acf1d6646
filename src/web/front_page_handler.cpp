/*
 * Answers with a page joined from the parts of front_page.h, starting the survey first and writing
 * nothing until it has finished.
 */
#include "web/front_page_handler.h"

#include <boost/asio.hpp>

#include "discovery/discovery_all.h"
#include "web/front_page.h"
#include "web/response_writer.h"

namespace velmo {

boost::asio::awaitable<bool> FrontPage(boost::asio::ip::tcp::socket& socket,
                                       const HttpRequest& request) {
    const SerialByIP serials = co_await discoveryAll();
    std::string page(frontPageHead());
    for (const auto& [address, serial] : serials) page += renderRow(address, serial);
    page += frontPageFooter();
    HeaderList headers;
    // The size is taken after the footer is appended, as the length must count the whole body in
    // bytes.
    headers.emplace_back("Content-Length", std::to_string(page.size()));
    headers.emplace_back("Content-Type", "text/html; charset=utf-8");
    co_return co_await writeResponse(socket, request, 200, std::move(headers), page);
}

}  // namespace velmo
