// `wsReader`: the browser-to-telnet direction of a console session. The browser's WebSocket is
// read in pieces of at most 1024 payload bytes of one frame, written to the telnet connection
// unchanged and in order. Pieces that have already arrived go out together in one write, at most
// one piece of each frame: the pieces of a longer message are written one by one.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "console/answer_watchdog.h"
#include "console/session_record.h"
#include "console/telnet_connection.h"
#include "websocket/websocket_connection.h"

namespace velmo {

// Runs for the whole session: returns after its first failed read, which it logs (the end of
// the stream gives "EOF"), or when cancelled. The connections and the watchdog must outlive it.
// The controller holds it back: the next read waits until the last one is written. With a
// `record`, which must outlive it too, each write is recorded before it is made.
boost::asio::awaitable<void> wsReader(WebSocketConnection& ws, TelnetConnection& telnet,
                                      AnswerWatchdog& watchdog, SessionRecord* record = nullptr);

}  // namespace velmo
