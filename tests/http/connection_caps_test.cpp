// The connection counts: each cap, the address an IPv4 client on a dual-stack socket counts as,
// and places freed by connections that end.
#include "http/connection_caps.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/address.hpp>

namespace velmo {
namespace {

using boost::asio::ip::make_address;
using Verdict = ConnectionCaps::Verdict;

TEST(ConnectionCaps, CountsPerAddressAndInAll) {
    ConnectionCaps caps(4, 2);
    struct Step {
        const char* address;
        bool opens;  // false: a connection from it ends
        Verdict expected;
    };
    const Step steps[] = {
        {"192.0.2.1", true, Verdict::Admitted},
        // The same client through a dual-stack socket.
        {"::ffff:192.0.2.1", true, Verdict::Admitted},
        {"192.0.2.1", true, Verdict::TooManyFromAddress},
        {"::ffff:192.0.2.1", true, Verdict::TooManyFromAddress},
        {"2001:db8::1", true, Verdict::Admitted},
        {"2001:db8::1", true, Verdict::Admitted},
        {"2001:db8::2", true, Verdict::TooManyOpen},
        {"::ffff:192.0.2.1", false, Verdict::Admitted},
        {"2001:db8::2", true, Verdict::Admitted},
        {"192.0.2.1", true, Verdict::TooManyOpen},
        {"2001:db8::1", false, Verdict::Admitted},
        {"192.0.2.1", true, Verdict::Admitted},
    };
    int line = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(++line);
        if (step.opens) {
            EXPECT_EQ(caps.admit(make_address(step.address)), step.expected);
        } else {
            caps.release(make_address(step.address));
        }
    }
}

}  // namespace
}  // namespace velmo
