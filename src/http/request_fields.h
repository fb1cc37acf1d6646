// What the handlers read of a parsed request's header fields.
#pragma once

#include <boost/beast/http/field.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "http/request_reader.h"

namespace velmo {

// The first value of a header field (names match without regard to case); nullopt when absent.
// The view lives as long as the request.
std::optional<std::string_view> firstValue(const HttpRequest& request,
                                           boost::beast::http::field field);

// A copy of the first value of a header field; nullopt when absent.
std::optional<std::string> firstValueCopy(const HttpRequest& request,
                                          boost::beast::http::field field);

// A Beast string view as a standard one.
inline std::string_view viewOf(boost::beast::string_view text) {
    return {text.data(), text.size()};
}

}  // namespace velmo
