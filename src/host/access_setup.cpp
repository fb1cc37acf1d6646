#include "host/access_setup.h"

#include "access/users_file.h"
#include "host/machine_names.h"

namespace velmo {

std::variant<AccessSetup, std::string> accessSetup(const Settings& settings) {
    AccessSetup setup;
    setup.router.trustedHosts = machineNames();
    for (auto& name : listSetting(settings.allowedHosts.value_or(""))) {
        setup.router.trustedHosts.push_back(std::move(name));
    }
    if (settings.allowedClients) {
        auto parsed = ClientAllowList::parse(*settings.allowedClients);
        if (auto* error = std::get_if<std::string>(&parsed)) return std::move(*error);
        if (listSetting(*settings.allowedClients).empty()) {
            return std::string("VELMO_ALLOWED_CLIENTS names no address");
        }
        setup.allowedClients = std::move(std::get<ClientAllowList>(parsed));
    }
    if (settings.usersFile) {
        auto users = loadUsersFile(*settings.usersFile);
        if (auto* error = std::get_if<UsersFileError>(&users)) {
            return error->message;
        }
        auto& hashes = std::get<UserHashes>(users);
        if (hashes.empty()) return "users file " + *settings.usersFile + ": lists no user";
        setup.router.accounts =
            std::make_shared<AccountGate>(std::make_unique<Accounts>(std::move(hashes)));
    }
    return setup;
}

}  // namespace velmo
