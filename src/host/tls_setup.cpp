/*
 * Checks that certificate and key come as a pair, then loads them into a context or returns the
 * error text.
 */
#include "host/tls_setup.h"

namespace velmo {

std::variant<TlsSetup, std::string> tlsSetup(const Settings& settings) {
    TlsSetup setup;
    // Past this check both are set or neither is, which the dereference of tlsKey below relies on.
    if (settings.tlsCert.has_value() != settings.tlsKey.has_value()) {
        return settings.tlsCert ? std::string("TLS: VELMO_TLS_CERT is set without VELMO_TLS_KEY")
                                : std::string("TLS: VELMO_TLS_KEY is set without VELMO_TLS_CERT");
    }
    if (settings.tlsCert) {
        auto loaded = loadTlsContext(*settings.tlsCert, *settings.tlsKey);
        if (auto* error = std::get_if<std::string>(&loaded)) return std::move(*error);
        setup.context = std::get<std::shared_ptr<TlsContext>>(std::move(loaded));
        setup.startLines.emplace_back("TLS is on: the port speaks only https and wss");
    } else if (settings.usersFile) {
        // Only a start line: the setup is still returned, with a null context.
        setup.startLines.emplace_back(
            "VELMO_USERS_FILE is set without TLS: passwords cross the network in clear");
    }
    return setup;
}

}  // namespace velmo
