// Writing responses on a connection: head and body in one gathered write where they fit.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <string_view>

#include "http/http_server.h"
#include "http/response_head.h"

namespace velmo {

// Whether the connection may carry another request after answering `request`.
bool keepAliveAfter(const HttpRequest& request);

// The response head for `request` on `stream`, with the current date (and, on TLS, HSTS).
std::string responseHeadFor(const HttpStream& stream, const HttpRequest& request, int status,
                            HeaderList headers);

// Writes a whole response held in memory; a HEAD request gets the head alone. Returns whether
// the connection may carry another request (false also when the write failed).
boost::asio::awaitable<bool> writeResponse(HttpStream& stream, const HttpRequest& request,
                                           int status, HeaderList&& headers, std::string_view body);

}  // namespace velmo
