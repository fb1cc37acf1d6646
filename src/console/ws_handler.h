// `wsHandler`: the console session that runs on a WebSocket connection once the opening
// handshake has succeeded. Returns when the session has ended and its connections are closed.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "web/websocket_connection.h"

namespace velmo {

boost::asio::awaitable<void> wsHandler(WebSocketConnection& ws);

}  // namespace velmo
