// What the TLS and users-file settings make of the start: the context, the start lines, or the
// one line that ends the start.
#include <gtest/gtest.h>

#include "host/tls_setup.h"
#include "support/test_ca.h"

namespace velmo {
namespace {

// A certificate and a key count only as a pair: one without the other is refused, while a users
// file without TLS merely adds a warning line to a start that goes on.
TEST(TlsSetup, StartLinesAndRefusalsFollowTheSettings) {
    const test::TestCa ca;
    const std::string cert = ca.file("server.pem").string();
    const std::string key = ca.file("server.key").string();
    const std::string missing = ca.file("missing.pem").string();
    const std::string users = ca.file("users").string();
    const std::string tlsOn = "TLS is on: the port speaks only https and wss";
    const std::string clear =
        "VELMO_USERS_FILE is set without TLS: passwords cross the network in clear";
    // An empty refusal marks a row that must succeed. Its lines are compared in full, so the row
    // with TLS and a users file also shows that the warning is gone.
    struct Case {
        std::string name;
        std::optional<std::string> cert, key, usersFile;
        std::vector<std::string> lines;  // on success
        std::string refusal;             // when the start ends
    };
    const Case cases[] = {
        {"nothing set", {}, {}, {}, {}, ""},
        {"users file without TLS", {}, {}, users, {clear}, ""},
        {"TLS", cert, key, {}, {tlsOn}, ""},
        {"TLS and users file", cert, key, users, {tlsOn}, ""},
        {"certificate alone",
         cert,
         {},
         users,
         {},
         "TLS: VELMO_TLS_CERT is set without VELMO_TLS_KEY"},
        {"key alone", {}, key, {}, {}, "TLS: VELMO_TLS_KEY is set without VELMO_TLS_CERT"},
        {"missing certificate",
         missing,
         key,
         {},
         {},
         "TLS: cannot load certificate " + missing + ": no such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Settings settings;
        settings.tlsCert = c.cert;
        settings.tlsKey = c.key;
        settings.usersFile = c.usersFile;
        const auto setup = tlsSetup(settings);
        if (!c.refusal.empty()) {
            // std::get throws on the wrong alternative, so the kind is asserted first.
            ASSERT_TRUE(std::holds_alternative<std::string>(setup));
            EXPECT_EQ(std::get<std::string>(setup), c.refusal);
            continue;
        }
        // The message after << is evaluated only when the assertion fails; on success setup holds
        // a TlsSetup and this std::get would throw.
        ASSERT_TRUE(std::holds_alternative<TlsSetup>(setup)) << std::get<std::string>(setup);
        EXPECT_EQ(std::get<TlsSetup>(setup).startLines, c.lines);
        // Rows that get here have both files or neither, so the certificate alone tells whether a
        // context must exist.
        EXPECT_EQ(std::get<TlsSetup>(setup).context != nullptr, c.cert.has_value());
    }
}

}  // namespace
}  // namespace velmo
