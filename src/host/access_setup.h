// The access settings turned into what the server and router enforce, once at start. A setting
// that cannot be used ends the start: a service told to restrict access must not serve openly.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "common/settings.h"
#include "host/app_router.h"
#include "http/client_allow_list.h"

namespace velmo {

struct AccessSetup {
    AccessSettings router;                          // handed to appRouter
    std::optional<ClientAllowList> allowedClients;  // absent: every client is served
    // The only controllers consoles may reach; absent: any that the site's rules admit.
    std::optional<ClientAllowList> allowedControllers;
};

// The setup, or the one line that says why a setting cannot be used.
std::variant<AccessSetup, std::string> accessSetup(const Settings& settings);

}  // namespace velmo
