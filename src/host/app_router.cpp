#include "host/app_router.h"

#include <memory>

#include "common/log_text.h"
#include "common/logger.h"
#include "console/watch_handler.h"
#include "console/ws_handler.h"
#include "http/client_allow_list.h"
#include "http/url_path.h"
#include "list_page/controller_list_handler.h"
#include "list_page/front_page_handler.h"
#include "router/metrics_page.h"
#include "router/request_router.h"
#include "router/route.h"

namespace velmo {

namespace {

// Running sessions can be watched when they are recorded and users have accounts (a watcher is
// a user with the auditor role).
std::optional<WatchRoute> watchRoute(const std::shared_ptr<RunningRecords>& running) {
    if (!running) return std::nullopt;
    ConsoleHandler watch = [running](WebSocketConnection& ws, const RequestContext& context) {
        const auto target = parseRequestTarget(ws.target());
        const std::string name =
            target ? target->path.substr(kWatchPathPrefix.size()) : std::string();
        return watchHandler(ws, *running, name, context.principal->user);
    };
    ConsoleAccess mayWatch = [](const RequestContext& context) {
        return context.principal && context.principal->roles.has(Role::kAuditor);
    };
    return WatchRoute{std::move(watch), std::move(mayWatch)};
}

}  // namespace

HttpHandler appRouter(std::string rootDir, ConsoleSettings console, AccessSettings access,
                      bool offerMetrics) {
    auto settings = std::make_shared<const ConsoleSettings>(std::move(console));
    std::shared_ptr<AccountGate> gate = std::move(access.accounts);
    std::optional<WatchRoute> watching;
    if (gate) watching = watchRoute(settings->running);
    HttpHandler router = mux(
        std::move(rootDir),
        [settings](RequestContext& context) {
            return FrontPage(context.stream, context.request, settings->queryPort,
                             settings->interfaces);
        },
        [settings](RequestContext& context) {
            return ControllerList(context.stream, context.request, settings->queryPort,
                                  settings->interfaces);
        },
        [settings](WebSocketConnection& ws, const RequestContext& context) {
            std::optional<std::string> user;
            if (context.principal) {
                user = context.principal->user;
                logLine("console session of " + logValue(*user) + " from " +
                        plainAddress(context.client.address()).to_string());
            }
            return wsHandler(ws, *settings, std::move(user));
        },
        std::move(access.trustedHosts),
        [](const RequestContext& context) {
            // Without accounts there is no principal, and every request may.
            return !context.principal || context.principal->roles.has(Role::kOperator);
        },
        offerMetrics ? PageHandler([](RequestContext& context) {
            return MetricsPage(context.stream, context.request);
        })
                     : PageHandler(),
        std::move(watching));
    return gate ? gate->guard(std::move(router)) : router;
}

}  // namespace velmo
