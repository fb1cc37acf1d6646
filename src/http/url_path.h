// Request targets and URL paths: splitting off the query, percent-decoding, cleaning.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmo {

struct RequestTarget {
    std::string path;      // percent-decoded path, e.g. "/K1/"; empty for "http://host"
    std::string rawQuery;  // the text after the first '?', undecoded, without the '?'
};

// Splits a request target (origin form "/a%20b/?ip=1", absolute form "http://host/a?x", or "*")
// into its decoded path and raw query. Returns nullopt when the target is malformed: a '%' not
// followed by two hex digits in the path, a control byte anywhere, or no path form at all. The
// server answers such a request with 400.
std::optional<RequestTarget> parseRequestTarget(std::string_view target);

// Percent-decodes a URL path ('+' stays '+'). Returns nullopt on a malformed escape.
std::optional<std::string> decodePath(std::string_view raw);

// The shortest equivalent of "/" + path: "." and ".." resolved, repeated slashes merged, no
// trailing slash but for the root. The result always begins with "/" and never climbs above it.
std::string cleanPath(std::string_view path);

// The last element of a slash-separated path, trailing slashes ignored: "/a/b/" gives "b", a
// path of slashes only gives "/", the empty path gives ".". Views into `path` or a literal.
std::string_view pathBase(std::string_view path);

}  // namespace velmo
