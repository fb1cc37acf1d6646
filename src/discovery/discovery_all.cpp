/*
 * Gathers serials by running a scan with the serial query while a reply handler fills a map;
 * discoveryAll first works out the broadcast addresses to ask.
 */
#include "discovery/discovery_all.h"

#include <boost/asio.hpp>

#include "discovery/broadcast.h"
#include "discovery/serial_reply.h"

namespace velmo {
namespace asio = boost::asio;

ReplyHandler serialReplyHandler(SerialByIP& map) {
    return [&map](std::span<const char> buffer, std::size_t count,
                  const std::string& sender) -> asio::awaitable<bool> {
        if (auto serial = serialFromReply(buffer, count)) map[sender] = std::move(*serial);
        co_return false;
    };
}

asio::awaitable<SerialByIP> surveySerials(const BroadcastList& broadcasts, std::uint16_t port) {
    SerialByIP map;
    // The handler refers to the map in this coroutine's frame, so the scan is awaited here before
    // the map is returned.
    ReplyHandler handler = serialReplyHandler(map);
    co_await scan(broadcasts, kSerialQuery, handler, port);
    co_return map;
}

asio::awaitable<SerialByIP> discoveryAll(std::uint16_t port, InterfaceSource interfaces) {
    const BroadcastList broadcasts = getBroadcastIPs(interfaces);
    co_return co_await surveySerials(broadcasts, port);
}

}  // namespace velmo
