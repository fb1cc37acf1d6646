// The name and value pairs of a URL query, as pages and WebSocket URLs give them.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmo {

// The pairs of a URL query (the text after '?', without it) in their order, decoded as URL
// queries usually are: pairs split at '&'; a pair holding ';' is skipped; name and value split
// at the first '='; '+' is a blank; %XX escapes decoded. A pair with a malformed escape is
// skipped, the others kept.
std::vector<std::pair<std::string, std::string>> parseQuery(std::string_view query);

}  // namespace velmo
