/*
 * Runs clientGroup over a table of addresses and compares each answer with the expected group
 * text.
 */
#include "access/client_group.h"

#include <gtest/gtest.h>

namespace velmo {
namespace {

TEST(ClientGroup, IPv6ClientsCountByTheirSlash64) {
    // Expected prefixes spell out four groups in lower case, without leading zeros. In
    // "2001:db8::1" the "::" stands for five zero groups, two of them within the prefix, hence
    // "2001:db8:0:0::/64".
    const struct {
        const char* address;
        const char* group;
    } cases[] = {
        {"192.0.2.7", "192.0.2.7"},
        {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
        {"2001:db8:1:2::9", "2001:db8:1:2::/64"},
        {"2001:DB8:0001:0002:ffff::", "2001:db8:1:2::/64"},
        {"2001:db8::1", "2001:db8:0:0::/64"},
        {"2001:db8:0:0:1::1", "2001:db8:0:0::/64"},
        {"2001:db8:1::", "2001:db8:1:0::/64"},
        {"fe80::1%eth0", "fe80:0:0:0::/64"},
        {"::1", "0:0:0:0::/64"},
        {"::", "0:0:0:0::/64"},
        {"64:ff9b::192.0.2.7", "64:ff9b:0:0::/64"},
        // Not IPv6: its own group.
        {"2001:db8:::1", "2001:db8:::1"},
        {"2001:db8:1:2:3:4:5", "2001:db8:1:2:3:4:5"},
        {"2001:db8:1:2:3:4:5:6:7", "2001:db8:1:2:3:4:5:6:7"},
        {"2001:db8:12345::1", "2001:db8:12345::1"},
        {"client:x", "client:x"},
    };
    for (const auto& c : cases) {
        // EXPECT_EQ lets the loop go on after a mismatch, so the address is printed to tell which
        // row failed.
        EXPECT_EQ(clientGroup(c.address), c.group) << c.address;
    }
}

}  // namespace
}  // namespace velmo
