/*
 * Builds the one handler that the HTTP server calls for each request. appRouter gives mux a
 * callback for each kind of page or session, plus the role tests that decide who may use consoles
 * and who may read records. The callbacks share one constant copy of the console settings. With
 * accounts, the account gate wraps the finished router, so a request reaches a route only after
 * the gate has let it through.
 */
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

// The read-only view of the running session a watch request names (a user's: the records'
// routes are only offered with accounts).
ConsoleHandler watchHandlerOf(std::shared_ptr<RunningRecords> running) {
    return [running](WebSocketConnection& ws, const RequestContext& context) {
        const auto target = parseRequestTarget(ws.target());
        // The substr needs a path at least as long as the prefix, or it throws; this handler must
        // therefore be reached only through the watch route. A target that cannot be parsed gives
        // an empty name.
        std::string name = target ? target->path.substr(kWatchPathPrefix.size()) : std::string();
        // Static, so that the reference handed on stays valid after this call returns, which a
        // local object's would not.
        static const RunningRecords none;
        return watchHandler(ws, running ? *running : none, std::move(name),
                            context.principal ? context.principal->user : std::string());
    };
}

}  // namespace

HttpHandler appRouter(std::string rootDir, ConsoleSettings console, AccessSettings access,
                      bool offerMetrics, std::optional<RecordsSettings> records) {
    // Each callback holds its own shared pointer, so the settings live as long as any copy of the
    // router does.
    auto settings = std::make_shared<const ConsoleSettings>(std::move(console));
    std::shared_ptr<AccountGate> gate = std::move(access.accounts);
    // Records name users and show what they typed: never without accounts to say who reads them.
    // An auditor reads them, and watches the sessions that run.
    RecordsRoutes recordsRoutes;
    // Unless both are there, recordsRoutes keeps its empty members.
    if (records && gate) {
        recordsRoutes.page = recordsHandler(std::move(*records));
        recordsRoutes.watch = watchHandlerOf(settings->running);
        recordsRoutes.mayRead = [](const RequestContext& context) {
            return context.principal && context.principal->roles.has(Role::kAuditor);
        };
    }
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
            // The session gets a reference to the settings, kept alive by this callback's capture.
            // Without accounts the user stays nullopt.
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
        std::move(recordsRoutes));
    return gate ? gate->guard(std::move(router)) : router;
}

}  // namespace velmo
