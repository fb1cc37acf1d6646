/*
 * Copies the method, target and condition headers out of the parsed request, so that the plan owns
 * its strings.
 */
#include "files/static_request_fields.h"

#include <boost/beast/http/message.hpp>

#include "http/request_fields.h"

namespace velmo {
namespace http = boost::beast::http;

StaticRequest staticRequestOf(const HttpRequest& request, const RequestTarget& target) {
    StaticRequest plan;
    plan.method = std::string(viewOf(request.method_string()));
    plan.path = target.path;
    plan.rawQuery = target.rawQuery;
    plan.range = firstValueCopy(request, http::field::range);
    plan.ifRange = firstValueCopy(request, http::field::if_range);
    plan.ifModifiedSince = firstValueCopy(request, http::field::if_modified_since);
    plan.ifUnmodifiedSince = firstValueCopy(request, http::field::if_unmodified_since);
    // `multipartBoundary` stays empty, so planning makes a random one if it answers with several
    // ranges.
    return plan;
}

}  // namespace velmo
