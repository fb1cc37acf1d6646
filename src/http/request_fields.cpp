/*
 * Looks up header fields of a parsed request; the copying lookup builds on the viewing one, so
 * both treat absence alike.
 */
#include "http/request_fields.h"

#include <boost/beast/http/message.hpp>

namespace velmo {
namespace http = boost::beast::http;

std::optional<std::string_view> firstValue(const HttpRequest& request, http::field field) {
    const auto it = request.find(field);
    if (it == request.end()) return std::nullopt;
    // A field present but empty gives an empty view, not nullopt.
    return viewOf(it->value());
}

std::optional<std::string> firstValueCopy(const HttpRequest& request, http::field field) {
    const auto value = firstValue(request, field);
    if (!value) return std::nullopt;
    return std::string(*value);
}

}  // namespace velmo
