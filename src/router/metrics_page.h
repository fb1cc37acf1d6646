// The metrics scrape, GET /metrics: every metric of the service in the Prometheus text format
// (version 0.0.4). It reads counters only: no survey, no controller is asked anything. HEAD gets
// the head alone; any other method "405 Method Not Allowed".
#pragma once

#include <boost/asio/awaitable.hpp>

#include "http/http_server.h"

namespace velmo {

// Returns whether the connection may carry another request.
boost::asio::awaitable<bool> MetricsPage(HttpStream& stream, const HttpRequest& request);

}  // namespace velmo
