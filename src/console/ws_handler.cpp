#include "console/ws_handler.h"

#include "common/logger.h"

namespace velmo {

boost::asio::awaitable<void> wsHandler(WebSocketConnection& ws) {
    logLine("websocket connected");
    co_await ws.close(1000);
}

}  // namespace velmo
