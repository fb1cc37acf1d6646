// HTTP Basic credentials (RFC 7617) from an Authorization header value.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmo {

struct BasicCredentials {
    std::string user;      // the user-id: the decoded text up to the first ':'
    std::string password;  // the rest, which may hold ':' and may be empty
};

// The credentials of `Basic <base64>`: the scheme in any letter case, one or more spaces, the
// base64 of "user:password" (with or without padding), blanks around the whole tolerated.
// nullopt when the value is anything else: another scheme, bad base64, no ':' in the decoded
// text, or a control character in it (RFC 7617 allows none).
std::optional<BasicCredentials> parseBasicCredentials(std::string_view value);

}  // namespace velmo
