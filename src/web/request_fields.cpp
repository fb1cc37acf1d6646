/*
 * Turns a parsed Beast request into the plain structures that the WebSocket handshake and the
 * static file planner take. Both conversions read headers through firstValue, but the handshake
 * keeps views while the static request gets its own copies of the method and headers. The
 * handshake structure must therefore not be used once the request is changed or destroyed.
 */
#include "web/request_fields.h"

#include <boost/beast/http/message.hpp>

namespace velmo {
namespace http = boost::beast::http;

namespace {

std::string_view viewOf(boost::beast::string_view text) {
    return {text.data(), text.size()};
}

std::optional<std::string> copyOf(const HttpRequest& request, http::field field) {
    const auto value = firstValue(request, field);
    if (!value) return std::nullopt;
    return std::string(*value);
}

}  // namespace

std::optional<std::string_view> firstValue(const HttpRequest& request, http::field field) {
    const auto it = request.find(field);
    // A header that is present but empty gives an empty view, not nullopt, so callers can tell the
    // two cases apart.
    if (it == request.end()) return std::nullopt;
    return viewOf(it->value());
}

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
    // firstValue hides repetitions, so they are counted here: two Host lines give a count of 2 and
    // set the flag, even if their values agree.
    handshake.repeatedHostOrOrigin =
        request.count(http::field::host) > 1 || request.count(http::field::origin) > 1;
    return handshake;
}

StaticRequest staticRequestOf(const HttpRequest& request, const RequestTarget& target) {
    StaticRequest plan;
    plan.method = std::string(viewOf(request.method_string()));
    plan.path = target.path;
    plan.rawQuery = target.rawQuery;
    plan.range = copyOf(request, http::field::range);
    plan.ifRange = copyOf(request, http::field::if_range);
    plan.ifModifiedSince = copyOf(request, http::field::if_modified_since);
    plan.ifUnmodifiedSince = copyOf(request, http::field::if_unmodified_since);
    return plan;
}

}  // namespace velmo
