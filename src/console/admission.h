// Which controllers a console session may open telnet to. A session logs in with the site's CLI
// password, so whatever it connects to receives that password: it must be a controller on one of
// the host's local networks, never this host itself (any local user may listen on port 23 here)
// and never the machine of the client who asked for the session.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "discovery/broadcast.h"
#include "discovery/interface_listing.h"

namespace velmo {

// Why a session may not connect to `controller` at the request of `client` (absent when the
// client has no IPv4 address), as the end of "dial tcp A:23: A <reason>"; nullopt when it may.
// The checks run in this order: inside an IPv4 network of an interface that is up and not
// loopback ("is not on a local network"); not an address of any interface, nor in 0.0.0.0/8,
// which reaches this host too ("is this host's own address"); not the client's address ("is the
// requesting client's address").
std::optional<std::string_view> admissionRefusal(IPv4Address controller,
                                                 std::optional<IPv4Address> client,
                                                 const std::vector<NetworkInterface>& interfaces);

}  // namespace velmo
