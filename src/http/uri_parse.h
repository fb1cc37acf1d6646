// Parsing of URIs (RFC 3986 syntax) as far as the WebSocket handshake judges them: whether a text
// parses, and what its scheme and authority are. Nothing is decoded; the parts are views into the
// parsed text and live as long as it does.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmo {

struct UriParts {
    std::string_view scheme;    // as written; empty when the URI has none
    bool hasAuthority = false;  // "//" and an authority follow the scheme
    std::string_view hostPort;  // the authority without its user info: host, then ":port" if any
};

struct UriParseResult {
    std::optional<UriParts> parts;  // absent when the text does not parse
    // Then the reason, in the form: parse "ws://bad host/": invalid character " " in host name
    std::string error;
};

// A request URI: an absolute URI or an absolute path, with a query but no fragment ("#" is
// taken as data). Rejects control characters, invalid characters in the host name, a port that
// is not all digits, an IPv6 literal without its ']', and '%' not followed by two hex digits.
UriParseResult parseRequestUri(std::string_view uri);

// Any URI reference, absolute or relative, with an optional "#fragment"; the same checks.
UriParseResult parseUri(std::string_view uri);

}  // namespace velmo
