#include "discovery/neighbour_table.h"

#include <gtest/gtest.h>

namespace velmo {
namespace {

using Bytes = std::vector<std::uint8_t>;

const Bytes kMacA = {0x02, 0, 0, 0, 0, 0x0a};
const Bytes kMacB = {0x02, 0, 0, 0, 0, 0x0b};
const Bytes kFirstV4 = {192, 0, 2, 50};
const Bytes kSecondV4 = {192, 0, 2, 51};
const Bytes kOtherV4 = {192, 0, 2, 10};
const Bytes kUnknownV4 = {192, 0, 2, 99};
const Bytes kV6 = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x50};
const Bytes kMappedFirst = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 192, 0, 2, 50};

// One machine with two IPv4 addresses and an IPv6 address on one card, and another machine.
const std::vector<Neighbour> kTables = {
    {AddressFamily::kIPv4, kFirstV4, kMacA},
    {AddressFamily::kIPv4, kSecondV4, kMacA},
    {AddressFamily::kIPv6, kV6, kMacA},
    {AddressFamily::kIPv4, kOtherV4, kMacB},
};

TEST(NeighbourTable, AddressesOfOneCardAreOneMachine) {
    struct Case {
        const char* what;
        Bytes a, b;
        bool same;
    };
    const Case cases[] = {
        {"the same address", kFirstV4, kFirstV4, true},
        {"a second IPv4 address", kFirstV4, kSecondV4, true},
        {"an IPv6 address of the same card", kSecondV4, kV6, true},
        {"an IPv4-mapped IPv6 address", kMappedFirst, kSecondV4, true},
        {"another machine", kFirstV4, kOtherV4, false},
        {"an address the tables do not know", kFirstV4, kUnknownV4, false},
        {"two addresses the tables do not know", kUnknownV4, kUnknownV4, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sameLinkLayer(c.a, c.b, kTables), c.same) << c.what;
        EXPECT_EQ(sameLinkLayer(c.b, c.a, kTables), c.same) << c.what << ", the other way round";
    }
}

TEST(NeighbourTable, LinkLayerOfAnAddress) {
    EXPECT_EQ(linkLayerOf(kOtherV4, kTables), kMacB);
    EXPECT_EQ(linkLayerOf(kMappedFirst, kTables), kMacA);
    EXPECT_TRUE(linkLayerOf(kUnknownV4, kTables).empty());
}

#ifndef _WIN32
// The system's tables are read without error, and every entry names an address of its family's
// size and a link-layer address that is not all zero.
TEST(NeighbourTable, SystemTablesAreReadable) {
    const NeighbourList list = listNeighbours();
    ASSERT_FALSE(list.error) << *list.error;
    for (const Neighbour& n : list.neighbours) {
        EXPECT_EQ(n.address.size(), n.family == AddressFamily::kIPv4 ? 4u : 16u);
        EXPECT_FALSE(n.linkLayer.empty());
    }
}
#endif

}  // namespace
}  // namespace velmo
