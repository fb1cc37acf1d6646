// `FrontPage`: answers "/" with the controller list page, built from a fresh serial survey for
// every view. The survey suspends only this request's task; other requests go on meanwhile.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>

#include "discovery/interface_source.h"
#include "http/http_server.h"

namespace velmo {

// Surveys the controllers' query port `queryPort` over the broadcast list of the interfaces
// `interfaces` gives. Returns whether the connection may carry another request.
boost::asio::awaitable<bool> FrontPage(HttpStream& stream, const HttpRequest& request,
                                       std::uint16_t queryPort, InterfaceSource interfaces);

}  // namespace velmo
