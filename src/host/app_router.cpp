#include "host/app_router.h"

#include <memory>

#include "common/log_text.h"
#include "common/logger.h"
#include "console/ws_handler.h"
#include "http/client_allow_list.h"
#include "list_page/front_page_handler.h"
#include "router/metrics_page.h"
#include "router/request_router.h"

namespace velmo {

HttpHandler appRouter(std::string rootDir, ConsoleSettings console, AccessSettings access,
                      bool offerMetrics) {
    auto settings = std::make_shared<const ConsoleSettings>(std::move(console));
    std::shared_ptr<AccountGate> gate = std::move(access.accounts);
    HttpHandler router = mux(
        std::move(rootDir),
        [settings](HttpStream& stream, const HttpRequest& request) {
            return FrontPage(stream, request, settings->queryPort, settings->interfaces);
        },
        [settings, gate](WebSocketConnection& ws) {
            std::optional<std::string> user;
            if (gate) user = gate->userOf(ws.remote());
            if (user) {
                logLine("console session of " + logValue(*user) + " from " +
                        plainAddress(ws.remote().address()).to_string());
            }
            return wsHandler(ws, *settings, std::move(user));
        },
        std::move(access.trustedHosts), offerMetrics ? PageHandler(MetricsPage) : PageHandler());
    return gate ? gate->guard(std::move(router)) : router;
}

}  // namespace velmo
