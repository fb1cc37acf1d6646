// `tnReader`: reads a session's telnet connection for the whole session. Every read passes the
// telnet command filter (its answers are written at once), then the login dialogue; once logged
// in, the console text goes to the session loop. A failed read is logged, reported as ReaderDone,
// and ends the task.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>

#include "console/session_events.h"
#include "console/telnet_connection.h"

namespace velmo {

// `telnet` and `events` must outlive the task. Ends after its first failed read, or at once when
// `events` is closed while it waits to hand something over.
boost::asio::awaitable<void> tnReader(TelnetConnection& telnet, SessionEvents& events,
                                      std::optional<std::string> cliPassword);

}  // namespace velmo
