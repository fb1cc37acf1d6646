/*
 * Checks how Windows adapter records become the interface descriptions that the broadcast
 * computation works on. The records are built by hand, so the results do not depend on the machine
 * running the tests. Type and operational status are checked against the resulting flags, then the
 * order, family and prefix of the addresses. The last test passes converted records on to
 * broadcastAddresses, to show that the two steps fit together.
 */
#include "discovery/adapter_interfaces.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "discovery/broadcast.h"

namespace velmo {
namespace {

// Family and byte count have to agree, four bytes for IPv4, or the conversion marks the address as
// kOther.
AdapterAddress v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    return {kWindowsAfInet, {a, b, c, d}};
}

AdapterAddress v6LinkLocal() {
    return {kWindowsAfInet6, {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0x02, 0x1a, 0x2b, 0xff, 0xfe, 0, 0, 1}};
}

// Does not touch the anycast list; the test that needs one fills it in afterwards. The status
// defaults to up, so only cases about other states have to name it.
AdapterRecord adapter(std::uint32_t ifType, std::vector<AdapterUnicastAddress> unicast,
                      std::uint32_t operStatus = kOperStatusUp) {
    AdapterRecord record;
    record.name = "Ethernet 2";
    record.ifType = ifType;
    record.operStatus = operStatus;
    record.unicast = std::move(unicast);
    return record;
}

TEST(AdapterInterfacesTest, FlagsFollowTheTypeAndTheOperationalStatus) {
    struct Case {
        const char* name;
        std::uint32_t ifType;
        std::uint32_t operStatus;
        // In these rows the status decides `up` alone, and the type decides the other three:
        // Ethernet with its cable out still counts as able to broadcast. The flags do not exclude
        // each other, as ATM has both broadcast and pointToPoint.
        bool up, broadcast, loopback, pointToPoint;
    };
    constexpr std::uint32_t kDown = 2, kDormant = 5, kNotPresent = 6;
    constexpr std::uint32_t kOtherType = 1, kMobileBroadband = 243;
    const Case cases[] = {
        {"Ethernet", if_type::kEthernet, kOperStatusUp, true, true, false, false},
        {"Wi-Fi", if_type::kIeee80211, kOperStatusUp, true, true, false, false},
        {"token ring", if_type::kTokenRing, kOperStatusUp, true, true, false, false},
        {"FireWire", if_type::kIeee1394, kOperStatusUp, true, true, false, false},
        {"ATM", if_type::kAtm, kOperStatusUp, true, true, false, true},
        {"PPP", if_type::kPpp, kOperStatusUp, true, false, false, true},
        {"tunnel", if_type::kTunnel, kOperStatusUp, true, false, false, true},
        {"loopback", if_type::kSoftwareLoopback, kOperStatusUp, true, false, true, false},
        {"other type", kOtherType, kOperStatusUp, true, false, false, false},
        {"mobile broadband", kMobileBroadband, kOperStatusUp, true, false, false, false},
        {"Ethernet, cable out", if_type::kEthernet, kDown, false, true, false, false},
        {"Wi-Fi, dormant", if_type::kIeee80211, kDormant, false, true, false, false},
        {"Ethernet, not present", if_type::kEthernet, kNotPresent, false, true, false, false},
    };
    for (const Case& c : cases) {
        // Converted without addresses, since the flags must not depend on them. An empty list
        // still counts as readable.
        const NetworkInterface iface = interfaceFromAdapter(adapter(c.ifType, {}, c.operStatus));
        EXPECT_EQ(iface.up, c.up) << c.name;
        EXPECT_EQ(iface.broadcast, c.broadcast) << c.name;
        EXPECT_EQ(iface.loopback, c.loopback) << c.name;
        EXPECT_EQ(iface.pointToPoint, c.pointToPoint) << c.name;
        EXPECT_TRUE(iface.addressesReadable) << c.name;
    }
}

TEST(AdapterInterfacesTest, UnicastEntriesWithPrefixesThenAnycastEntriesWithout) {
    // The IPv6 entry comes first on purpose: record order must be kept, not sorted by family.
    // Anycast entries follow the unicast ones and carry no prefix, so the broadcast computation
    // passes over them.
    AdapterRecord record =
        adapter(if_type::kEthernet, {{v6LinkLocal(), 64}, {v4(192, 168, 1, 20), 24}});
    record.anycast = {v4(10, 0, 0, 1)};
    const NetworkInterface iface = interfaceFromAdapter(record);

    EXPECT_EQ(iface.name, "Ethernet 2");
    // ASSERT rather than EXPECT, because indexing a shorter list below would be undefined
    // behavior.
    ASSERT_EQ(iface.addresses.size(), 3u);
    EXPECT_EQ(iface.addresses[0].family, AddressFamily::kIPv6);
    EXPECT_EQ(iface.addresses[0].bytes, v6LinkLocal().bytes);
    EXPECT_EQ(iface.addresses[0].prefixLength, 64);
    EXPECT_EQ(iface.addresses[1].family, AddressFamily::kIPv4);
    EXPECT_EQ(iface.addresses[1].bytes, (std::vector<std::uint8_t>{192, 168, 1, 20}));
    EXPECT_EQ(iface.addresses[1].prefixLength, 24);
    EXPECT_EQ(iface.addresses[2].family, AddressFamily::kIPv4);
    EXPECT_EQ(iface.addresses[2].prefixLength, std::nullopt);
}

TEST(AdapterInterfacesTest, AddressesOfOtherFamiliesOrSizesBecomeOther) {
    struct Case {
        const char* name;
        AdapterAddress address;
    };
    constexpr std::uint16_t kLinuxAfInet6 = 10;  // not a family Windows reports
    // An address that does not fit keeps its place in the list as kOther instead of vanishing,
    // hence the size of 1 checked below. The first two rows have a known family with the wrong
    // length, the third a valid length with an unknown family.
    const Case cases[] = {
        {"IPv4 family, 16 bytes", {kWindowsAfInet, v6LinkLocal().bytes}},
        {"IPv6 family, 4 bytes", {kWindowsAfInet6, {10, 0, 0, 1}}},
        {"unknown family", {kLinuxAfInet6, v6LinkLocal().bytes}},
        {"no address at all", {0, {}}},
    };
    for (const Case& c : cases) {
        const NetworkInterface iface =
            interfaceFromAdapter(adapter(if_type::kEthernet, {{c.address, 24}}));
        ASSERT_EQ(iface.addresses.size(), 1u) << c.name;
        EXPECT_EQ(iface.addresses[0].family, AddressFamily::kOther) << c.name;
    }
}

// The conversion feeds the broadcast computation: the Windows adapters of a typical host give the
// broadcast list the discovery sends to.
TEST(AdapterInterfacesTest, TypicalHostGivesTheBroadcastListOfItsLanAdapters) {
    std::vector<NetworkInterface> interfaces;
    for (const AdapterRecord& record : {
             adapter(if_type::kSoftwareLoopback, {{v4(127, 0, 0, 1), 8}}),
             adapter(if_type::kEthernet, {{v6LinkLocal(), 64}, {v4(192, 168, 1, 20), 24}}),
             adapter(if_type::kIeee80211, {{v4(10, 1, 2, 3), 8}, {v4(172, 16, 5, 4), 20}}),
             adapter(if_type::kEthernet, {{v4(169, 254, 10, 20), 16}}, 2),  // cable out
             adapter(if_type::kTunnel, {{v4(100, 64, 0, 7), 10}}),
             adapter(if_type::kPpp, {{v4(192, 168, 7, 9), 32}}),
         }) {
        interfaces.push_back(interfaceFromAdapter(record));
    }
    std::vector<std::string> list;
    // Results are compared as text and in order, which also pins that the list follows the order
    // of the adapters.
    for (const IPv4Address& address : broadcastAddresses(interfaces)) {
        list.push_back(dottedQuad(address));
    }
    EXPECT_EQ(list, (std::vector<std::string>{"192.168.1.255", "10.255.255.255"}));
}

}  // namespace
}  // namespace velmo
