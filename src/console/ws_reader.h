// `wsReader`: reads the browser's WebSocket for the whole session, at most 1024 payload bytes a
// read, each read a new chunk for the session loop. A failed read (the end of the stream gives
// "EOF") is logged, reported as ReaderDone, and ends the task.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "console/session_events.h"
#include "web/websocket_connection.h"

namespace velmo {

// `ws` and `events` must outlive the task. Ends after its first failed read, or at once when
// `events` is closed while it waits to hand something over.
boost::asio::awaitable<void> wsReader(WebSocketConnection& ws, SessionEvents& events);

}  // namespace velmo
