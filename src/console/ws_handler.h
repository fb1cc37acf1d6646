// `wsHandler`: the console session on a WebSocket connection whose opening handshake succeeded.
//
// It settles the controller's address from the query (`ip`, `IP`, `Ip`; else a MAC in `cam5`,
// `CAM5`, `Cam5` through the MAC lookup), opens the telnet connection, and relays in two
// directions that run side by side on the connection's executor: browser text to the controller
// (wsReader), console text to the browser as one text frame per read (tnReader). A failed read on
// either side, or 5 seconds without console text after a browser input, ends the session, even
// while a write to a peer that does not read is pending: the telnet connection is closed, then
// the WebSocket with a close frame of status 1000 (when no frame is half-written).
//
// With `settings.openRecord`, a session that opened its telnet connection is recorded: what the
// browser sent, the console text it was shown after the login, and how the session ended; `user`
// is the account the session runs under, when the service has accounts.
//
// Returns when the session has ended; by then every task, socket and timer it started is gone.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>

#include "console/console_settings.h"
#include "websocket/websocket_connection.h"

namespace velmo {

boost::asio::awaitable<void> wsHandler(WebSocketConnection& ws, const ConsoleSettings& settings,
                                       std::optional<std::string> user = std::nullopt);

}  // namespace velmo
