// The program's one composition: the request router with what it routes to, the list page and
// the console session, each given its settings. The web front knows nothing of the console; it
// is handed a session to run.
#pragma once

#include <string>

#include "console/console_settings.h"
#include "web/http_server.h"

namespace velmo {

// The router over the root directory `rootDir`, with the list page and console sessions that use
// `console`. The list page surveys the same interfaces and query port as the console's MAC
// lookups, so both always see the same controllers.
HttpHandler appRouter(std::string rootDir, ConsoleSettings console);

}  // namespace velmo
