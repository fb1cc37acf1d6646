// Serves a request from a file source (the disk or the embedded folder): the decisions come from
// planStaticResponse, this side writes them, streaming a file's content in blocks.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "web/file_source.h"
#include "web/http_server.h"
#include "web/url_path.h"

namespace velmo {

// Returns whether the connection may carry another request.
boost::asio::awaitable<bool> serveStatic(HttpStream& stream, const HttpRequest& request,
                                         const FileSource& source, const RequestTarget& target);

}  // namespace velmo
