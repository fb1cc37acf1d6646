/*
 * Turns the access settings into host names, address lists and an account gate for the server to
 * use. Steps run in order and the first unusable setting ends the work, its message returned in
 * place of the setup. A setting that is absent leaves its part of the setup as constructed.
 */
#include "host/access_setup.h"

#include "access/accounts.h"

#include "access/users_file.h"
#include "host/machine_names.h"

namespace velmo {
namespace {

// A list of addresses and networks from a setting, or the line that says why it cannot be used.
// `ipv4Only` refuses IPv6 items: controllers are reached over IPv4 only.
std::variant<ClientAllowList, std::string> addressListSetting(const char* name,
                                                              const std::string& value,
                                                              bool ipv4Only) {
    const std::vector<std::string> items = listSetting(value);
    // A setting that is present but yields no items is refused, not taken as an empty list.
    if (items.empty()) return std::string(name) + " names no address";
    if (ipv4Only) {
        for (const std::string& item : items) {
            if (item.find(':') != std::string::npos) {
                return std::string(name) + ": " + item + " is not an IPv4 address or network";
            }
        }
    }
    auto parsed = ClientAllowList::parse(value);
    if (auto* error = std::get_if<std::string>(&parsed)) {
        // The list's errors name the client setting: they are told under this one's name.
        constexpr std::string_view kClients = "VELMO_ALLOWED_CLIENTS";
        // Only a leading name is swapped, so "VELMO_ALLOWED_CLIENTS: x" becomes
        // "VELMO_ALLOWED_CONTROLLERS: x" when `name` is the latter.
        if (error->starts_with(kClients)) error->replace(0, kClients.size(), name);
    }
    return parsed;
}

}  // namespace

std::variant<AccessSetup, std::string> accessSetup(const Settings& settings) {
    AccessSetup setup;
    // The machine's own names come first; the configured hosts are added to them and replace none.
    setup.router.trustedHosts = machineNames();
    for (auto& name : listSetting(settings.allowedHosts.value_or(""))) {
        setup.router.trustedHosts.push_back(std::move(name));
    }
    if (settings.allowedClients) {
        auto parsed = addressListSetting("VELMO_ALLOWED_CLIENTS", *settings.allowedClients, false);
        if (auto* error = std::get_if<std::string>(&parsed)) return std::move(*error);
        setup.allowedClients = std::move(std::get<ClientAllowList>(parsed));
    }
    if (settings.allowedControllers) {
        auto parsed =
            addressListSetting("VELMO_ALLOWED_CONTROLLERS", *settings.allowedControllers, true);
        if (auto* error = std::get_if<std::string>(&parsed)) return std::move(*error);
        setup.allowedControllers = std::move(std::get<ClientAllowList>(parsed));
    }
    if (settings.usersFile) {
        auto users = loadUsersFile(*settings.usersFile);
        if (auto* error = std::get_if<UsersFileError>(&users)) {
            return error->message;
        }
        auto& hashes = std::get<Users>(users);
        // A file that loads but holds no user is an error too, so a gate is never built over an
        // empty user list.
        if (hashes.empty()) return "users file " + *settings.usersFile + ": lists no user";
        setup.router.accounts =
            std::make_shared<AccountGate>(std::make_unique<Accounts>(std::move(hashes)));
    }
    return setup;
}

}  // namespace velmo
