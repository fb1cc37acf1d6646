// `discoveryMac`: finds the K1 controller on whose switch port 5 a MAC address is seen.
//
// A MAC found in `macCache` costs one serial query that stops at the first controller reporting
// the cached serial (cache-hit path). Any other MAC costs a serial survey, then a scan of the
// port-5 MAC tables of all K1 controllers, which records every entry it sees in the cache
// (cache-miss path). The caller gets the address as soon as the matching table line is read;
// the table scan goes on in a task of its own until 2 seconds of silence, and always ends, also
// when the caller has gone.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>
#include <string_view>

#include "discovery/interface_source.h"
#include "discovery/scan.h"

namespace velmo {

// The 35-byte MAC-table query.
inline constexpr std::string_view kMacTableQuery = "QELSshow mac address int gig 1/0/5\n";

// Returns the controller's dotted IPv4 address, or the empty text when none was found. A MAC
// text shorter than 17 bytes gives the empty text after 2 seconds, nothing sent. Runs on the
// calling coroutine's executor; `port` is the controllers' query port, and the queries go to the
// broadcast list of the interfaces `interfaces` gives (by default the host's own).
boost::asio::awaitable<std::string> discoveryMac(std::string_view macText,
                                                 std::uint16_t port = kQueryPort,
                                                 InterfaceSource interfaces = listInterfaces);

}  // namespace velmo
