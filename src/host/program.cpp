#include "host/program.h"

#include <cstdlib>
#include <thread>

#include "common/logger.h"
#include "host/app_router.h"
#include "host/version_record.h"
#include "web/http_server.h"

namespace velmo {

std::optional<std::string> program::Start() {
    std::thread([this] { run(); }).detach();
    return std::nullopt;
}

void program::run() {
    logLine("VelmoWebSrv " + versionRecord().strings.productVersion);
    logLine(std::string("Starting server at port ") + kHttpPort + " on " + settings_.rootDir);

    if (!settings_.cliPassword) {
        logLine(
            "VELMO_CLI_PASSWORD is not set: console logins will answer the password prompt "
            "with an empty line");
    }

    ConsoleSettings console;
    console.cliPassword = settings_.cliPassword;
    HttpServer server(appRouter(settings_.rootDir, std::move(console)),
                      std::max(1u, std::thread::hardware_concurrency()));
    auto error = server.listen(static_cast<std::uint16_t>(std::atoi(kHttpPort)));
    if (!error) error = server.serve();
    // Listening or accepting failed for good: the whole process ends, whatever the mode.
    logLine(error.value_or("http: server stopped"));
    std::_Exit(1);
}

}  // namespace velmo
