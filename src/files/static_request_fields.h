// What a static file request takes from a parsed request.
#pragma once

#include "files/static_files.h"
#include "http/request_reader.h"
#include "http/url_path.h"

namespace velmo {

// A static file request: the method, the decoded path and raw query of `target`, and the range
// and condition headers.
StaticRequest staticRequestOf(const HttpRequest& request, const RequestTarget& target);

}  // namespace velmo
