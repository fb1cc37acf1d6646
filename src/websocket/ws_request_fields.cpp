/*
 * Fills the handshake's request from a Boost.Beast message without judging any of it; refusals are
 * left to the checks that read the result.
 */
#include "websocket/ws_request_fields.h"

#include <boost/beast/http/message.hpp>

#include "http/request_fields.h"

namespace velmo {
namespace http = boost::beast::http;

WsHandshakeRequest handshakeRequestOf(const HttpRequest& request) {
    WsHandshakeRequest handshake;
    handshake.method = viewOf(request.method_string());
    handshake.target = viewOf(request.target());
    handshake.host = firstValue(request, http::field::host);
    handshake.upgrade = firstValue(request, http::field::upgrade);
    handshake.connection = firstValue(request, http::field::connection);
    handshake.key = firstValue(request, http::field::sec_websocket_key);
    handshake.version = firstValue(request, http::field::sec_websocket_version);
    handshake.origin = firstValue(request, http::field::origin);
    handshake.protocol = firstValue(request, http::field::sec_websocket_protocol);
    // firstValue yields a single value, so repeats are counted here: two Host lines give a count
    // of 2 even when their values are equal, and checkWsHandshake then answers 400.
    handshake.repeatedHostOrOrigin =
        request.count(http::field::host) > 1 || request.count(http::field::origin) > 1;
    return handshake;
}

}  // namespace velmo
