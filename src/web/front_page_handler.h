// `FrontPage`: answers "/" with the controller list page, built from a fresh serial survey for
// every view. The survey suspends only this request's task; other requests go on meanwhile.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "web/http_server.h"

namespace velmo {

// Returns whether the connection may carry another request.
boost::asio::awaitable<bool> FrontPage(boost::asio::ip::tcp::socket& socket,
                                       const HttpRequest& request);

}  // namespace velmo
