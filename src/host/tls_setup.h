// The TLS settings turned into the server's TLS context, once at start. TLS is on only when both
// the certificate and its key are given; a setting that cannot be used ends the start, since a
// service told to speak TLS must not serve in clear.
#pragma once

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "common/settings.h"
#include "http/tls_context.h"

namespace velmo {

struct TlsSetup {
    std::shared_ptr<TlsContext> context;  // null: plain HTTP
    std::vector<std::string> startLines;  // what the start tells about TLS, possibly nothing
};

// The setup, or the one line that says why the settings cannot be used.
std::variant<TlsSetup, std::string> tlsSetup(const Settings& settings);

}  // namespace velmo
