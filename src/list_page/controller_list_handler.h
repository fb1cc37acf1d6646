// `ControllerList`: answers "/controllers.json" with the controller list as JSON (see
// controller_list_json.h), built from a fresh serial survey for every request, the same survey
// with the same time limits as a view of the list page (FrontPage). The answer is 200 with
// "Content-Type: application/json" and "Cache-Control: no-store", since every request surveys
// anew. A serial that is not valid UTF-8 is still listed: each invalid part of it is written as
// U+FFFD, as a browser shows such bytes on the list page, so the body is always valid JSON.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>

#include "discovery/interface_source.h"
#include "http/http_server.h"

namespace velmo {

// Surveys the controllers' query port `queryPort` over the broadcast list of the interfaces
// `interfaces` gives. Returns whether the connection may carry another request.
boost::asio::awaitable<bool> ControllerList(HttpStream& stream, const HttpRequest& request,
                                            std::uint16_t queryPort, InterfaceSource interfaces);

}  // namespace velmo
