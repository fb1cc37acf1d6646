// What the handlers read of a parsed request, as the plain values their decisions take.
#pragma once

#include <boost/beast/http/field.hpp>
#include <optional>
#include <string_view>

#include "web/request_reader.h"
#include "web/static_files.h"
#include "web/url_path.h"
#include "web/ws_handshake.h"

namespace velmo {

// The first value of a header field (names match without regard to case); nullopt when absent.
// The view lives as long as the request.
std::optional<std::string_view> firstValue(const HttpRequest& request,
                                           boost::beast::http::field field);

// The fields of an upgrade request that the WebSocket handshake checks; views into `request`.
WsHandshakeRequest handshakeRequestOf(const HttpRequest& request);

// A static file request: the method, the decoded path and raw query of `target`, and the range
// and condition headers.
StaticRequest staticRequestOf(const HttpRequest& request, const RequestTarget& target);

}  // namespace velmo
