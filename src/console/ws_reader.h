// `wsReader`: the browser-to-telnet direction of a console session. Each read of the browser's
// WebSocket, at most 1024 payload bytes of one frame, is written to the telnet connection as one
// write, unchanged.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "console/answer_watchdog.h"
#include "console/telnet_connection.h"
#include "web/websocket_connection.h"

namespace velmo {

// Runs for the whole session: returns after its first failed read, which it logs (the end of
// the stream gives "EOF"), or when cancelled. The connections and the watchdog must outlive it.
// The controller holds it back: the next read waits until the last one is written.
boost::asio::awaitable<void> wsReader(WebSocketConnection& ws, TelnetConnection& telnet,
                                      AnswerWatchdog& watchdog);

}  // namespace velmo
