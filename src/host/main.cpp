// Process entry: runs the --add-user command when asked, else hands the program to the platform's
// service host and lets it run.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "common/logger.h"
#include "common/settings.h"
#include "host/add_user.h"
#include "host/command_line.h"
#include "host/program.h"
#include "host/resource_limits.h"
#include "host/service_host.h"

int main(int argc, char** argv) {
    using namespace velmo;
    // The command is done before the service host is made, so on Windows it never meets the
    // service manager.
    if (argc > 1 && argv[1] == kAddUserOption) {
        return addUserCommand(commandLineArguments(argc, argv), readSettings());
    }
    raiseOpenFileLimit();
    program service(readSettings());

    auto created = createServiceHost(service, kServiceIdentity);
    if (auto* error = std::get_if<std::string>(&created)) {
        logLine(*error);
        return 1;
    }
    auto& host = *std::get<std::unique_ptr<ServiceHost>>(created);

    auto obtained = host.logger();
    if (auto* error = std::get_if<std::string>(&obtained)) {
        logLine(*error);
        return 1;
    }
    const std::unique_ptr<ServiceLogger> serviceLogger =
        std::move(std::get<std::unique_ptr<ServiceLogger>>(obtained));

    if (auto error = host.run()) serviceLogger->error(*error);

    // Connections and sessions end with the process; nothing is torn down in order, so the
    // server threads are not joined and static objects they use are not destroyed under them.
    std::_Exit(0);
}
