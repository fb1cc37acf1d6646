// The serial survey: asks every controller on the host's networks for its serial number.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>
#include <unordered_map>

#include "discovery/interface_source.h"
#include "discovery/scan.h"

namespace velmo {

// Controller address (dotted IPv4) -> serial. One entry per answering address; no order.
using SerialByIP = std::unordered_map<std::string, std::string>;

inline constexpr std::string_view kSerialQuery = "MCU_getserial";

// The reply handler that records each datagram's serial in `map` (a later reply from the same
// sender replaces the earlier one; a zero-byte datagram is ignored). Never ends the scan.
// `map` must outlive the scan.
ReplyHandler serialReplyHandler(SerialByIP& map);

// Runs a survey over `broadcasts` on the calling coroutine's executor: lasts until 2 seconds pass
// without a reply (at once when the scan's socket cannot be opened).
boost::asio::awaitable<SerialByIP> surveySerials(const BroadcastList& broadcasts,
                                                 std::uint16_t port = kQueryPort);

// The survey over the broadcast list of the interfaces `interfaces` gives (by default the host's
// own), asking the controllers' query port `port`.
boost::asio::awaitable<SerialByIP> discoveryAll(std::uint16_t port = kQueryPort,
                                                InterfaceSource interfaces = listInterfaces);

}  // namespace velmo
