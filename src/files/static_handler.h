// Serves a request from a file source (the disk or the embedded folder): the decisions come from
// planStaticResponse, this side writes them, streaming a file's content in blocks.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "files/file_source.h"
#include "http/http_server.h"
#include "http/url_path.h"

namespace velmo {

// Returns whether the connection may carry another request.
boost::asio::awaitable<bool> serveStatic(RequestContext& context, const FileSource& source,
                                         const RequestTarget& target);

}  // namespace velmo
