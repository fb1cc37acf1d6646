// The answer to a request whose proved user lacks the role its route needs: "403 Forbidden" (the
// connection stays open) and one log line, "forbidden: U from A: PATH".
#pragma once

#include <boost/asio/awaitable.hpp>
#include <string_view>

#include "http/request_context.h"

namespace velmo {

// `path` is the request's decoded path, as the log names it. Returns whether the connection may
// carry another request.
boost::asio::awaitable<bool> answerForbidden(RequestContext& context, std::string_view path);

}  // namespace velmo
