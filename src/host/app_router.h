// The program's one composition: the request router with what it routes to, the list page and
// the console session, each given its settings. The web front knows nothing of the console; it
// is handed a session to run.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console/console_settings.h"
#include "http/account_gate.h"
#include "http/http_server.h"
#include "records/records_handler.h"

namespace velmo {

// Who may use the service, beyond what always holds.
struct AccessSettings {
    // Host names a WebSocket handshake may name besides addresses and "localhost": this
    // machine's names and the site's additions.
    std::vector<std::string> trustedHosts;
    // With user accounts, every request passes this gate first; null: no accounts.
    std::shared_ptr<AccountGate> accounts;
};

// The router over the root directory `rootDir`, with the list page, its JSON twin and console
// sessions that use `console`. The list page (and its JSON) surveys the same interfaces and query
// port as the console's MAC lookups, so both always see the same controllers. With
// `offerMetrics`, "/metrics" is the metrics scrape, behind the same gate as every other path.
// With `records` (a records folder) and accounts, "/records" and the paths under "/records/" are
// the records page, for auditors only; without either, they are files like any other.
HttpHandler appRouter(std::string rootDir, ConsoleSettings console, AccessSettings access = {},
                      bool offerMetrics = false,
                      std::optional<RecordsSettings> records = std::nullopt);

}  // namespace velmo
