// The fields of an upgrade request that the WebSocket handshake checks.
#pragma once

#include "http/request_reader.h"
#include "websocket/ws_handshake.h"

namespace velmo {

// The handshake's view of `request`; views into it, living as long as it does.
WsHandshakeRequest handshakeRequestOf(const HttpRequest& request);

}  // namespace velmo
