/*
 * Starts the web service from its settings on a thread of its own. That thread checks the TLS,
 * records, metrics and access settings in turn, builds the console settings on the way, then
 * assembles the router and serves. A setting that cannot be used is logged and ends the process
 * before the server listens, so no client meets a half-configured service.
 */
#include "host/program.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "common/log_text.h"
#include "common/logger.h"
#include "console/record_shelf.h"
#include "host/access_setup.h"
#include "host/app_router.h"
#include "host/tls_setup.h"
#include "host/version_record.h"
#include "http/http_server.h"
#include "metrics/service_metrics.h"

namespace velmo {

// Returns at once and reports no error: whatever fails later is logged in run, which ends the
// process. The detached thread uses this object, so it must live as long as the process.
std::optional<std::string> program::Start() {
    std::thread([this] { run(); }).detach();
    return std::nullopt;
}

void program::run() {
    metrics::serviceMetrics().started(std::chrono::system_clock::now(),
                                      versionRecord().strings.productVersion);
    logLine("VelmoWebSrv " + versionRecord().strings.productVersion);
    logLine(std::string("Starting server at port ") + kHttpPort + " on " + settings_.rootDir);
    auto tls = tlsSetup(settings_);
    if (auto* error = std::get_if<std::string>(&tls)) {
        logLine(*error);
        std::_Exit(1);
    }
    for (const auto& line : std::get<TlsSetup>(tls).startLines) logLine(line);

    if (!settings_.cliPassword) {
        logLine(
            "VELMO_CLI_PASSWORD is not set: console logins will answer the password prompt "
            "with an empty line");
    }

    ConsoleSettings console;
    console.cliPassword = settings_.cliPassword;
    std::optional<RecordsSettings> records;
    if (const auto& folder = settings_.sessionLogDir) {
        if (auto problem = recordFolderProblem(*folder)) {
            logLine("VELMO_SESSION_LOG_DIR: " + *folder + ": " + *problem);
            std::_Exit(1);
        }
        std::optional<std::uint64_t> cap;
        if (const auto& megabytes = settings_.sessionLogMaxMb) {
            auto bytes = recordCapBytes(*megabytes);
            if (const auto* error = std::get_if<std::string>(&bytes)) {
                logLine("VELMO_SESSION_LOG_MAX_MB: " + logValue(*megabytes) + ": " + *error);
                std::_Exit(1);
            }
            cap = std::get<std::uint64_t>(bytes);
        }
        // One object is shared by the console sessions, the function that opens records and the
        // records page, so all three see the same running sessions.
        console.running = std::make_shared<RunningRecords>();
        console.openRecord = recordsIn(*folder, cap, console.running);
        // The lambda captures the shared pointer itself, so it stays usable after console has been
        // moved into the router.
        records =
            RecordsSettings{*folder, [running = console.running] { return running->names(); }};
    } else if (settings_.sessionLogMaxMb) {
        // A cap without a folder ends the start rather than being ignored.
        logLine("VELMO_SESSION_LOG_MAX_MB needs VELMO_SESSION_LOG_DIR: it caps that folder");
        std::_Exit(1);
    }
    const std::optional<bool> offerMetrics = onOffSetting(settings_.metrics);
    if (!offerMetrics) {
        logLine("VELMO_METRICS: " + logValue(*settings_.metrics) + ": neither on nor off");
        std::_Exit(1);
    }
    auto access = accessSetup(settings_);
    if (auto* error = std::get_if<std::string>(&access)) {
        logLine(*error);
        std::_Exit(1);
    }
    AccessSetup& setup = std::get<AccessSetup>(access);
    if (setup.allowedControllers) {
        // This must come before console is moved into appRouter below. The site's own admission
        // rule is passed along with the list.
        console.allowed = onlyControllersIn(std::move(*setup.allowedControllers),
                                            siteAdmission(console.interfaces));
    }
    // hardware_concurrency may return 0 when the count is unknown; max turns that into one thread,
    // while 8 stays 8.
    HttpServer server(appRouter(settings_.rootDir, std::move(console), std::move(setup.router),
                                *offerMetrics, std::move(records)),
                      std::max(1u, std::thread::hardware_concurrency()));
    // The client list and the TLS context are set before listen, so they hold from the first
    // connection.
    if (setup.allowedClients) server.allowOnly(std::move(*setup.allowedClients));
    if (auto& context = std::get<TlsSetup>(tls).context) server.useTls(context);
    auto error = server.listen(static_cast<std::uint16_t>(std::atoi(kHttpPort)));
    if (!error) error = server.serve();
    // Listening or accepting failed for good: the whole process ends, whatever the mode.
    logLine(error.value_or("http: server stopped"));
    std::_Exit(1);
}

}  // namespace velmo
