// `tnReader`: the telnet-to-browser direction of a console session. Every read of the telnet
// connection passes the telnet command filter (its answers are written at once), then the login
// dialogue; once logged in, the console text goes to the browser as one text frame per read.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>

#include "console/answer_watchdog.h"
#include "console/session_record.h"
#include "console/telnet_connection.h"
#include "websocket/websocket_connection.h"

namespace velmo {

// Runs for the whole session: returns after its first failed read, which it logs, or when
// cancelled. The connections and the watchdog must outlive it. The browser holds it back: the
// next read waits until the frames of the last one are written. With a `record`, which must
// outlive it too, each frame for the browser is recorded as it is handed on; the login
// dialogue's reads and writes never are.
boost::asio::awaitable<void> tnReader(TelnetConnection& telnet, WebSocketConnection& ws,
                                      AnswerWatchdog& watchdog,
                                      std::optional<std::string> cliPassword,
                                      SessionRecord* record = nullptr);

}  // namespace velmo
