// `watchHandler`: a read-only view of a running console session, on a WebSocket connection
// whose opening handshake succeeded.
//
// The watcher is sent the session's record as text messages of whole record lines (asciicast v2:
// the header, then "o", "i" and "m" events): first the record's file as it stands, then each line
// as the session records it, until the session's own last marker. Then the connection is closed
// with status 1000. Whatever the watcher sends is read and dropped: nothing of it reaches the
// session or its controller.
//
// A watcher never slows the session: the session only queues lines for it (record_feed.h), and
// one that lets more than RecordFeed::kBacklogLimit bytes wait, or to which a write (64 KiB at
// most) has not gone out after 60 s, is cut off (closed at once, with a log line). A record that is
// not running, or a session that RecordFeed::kMaxWatchers already watch, gets one marker line
// saying so, and the close.
//
// Logs "U watches the console of V at C from A" (U the watcher, V the session's user, C its
// controller, A the watcher's address) when the watch begins, and a line when it ends.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>

#include "console/session_record.h"
#include "websocket/websocket_connection.h"

namespace velmo {

boost::asio::awaitable<void> watchHandler(WebSocketConnection& ws, const RunningRecords& running,
                                          std::string recordName, std::string watcher);

}  // namespace velmo
