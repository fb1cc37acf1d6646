/*
 * Checks how interfacesFromIfaddrs turns a linked chain of ifaddrs entries into one interface per
 * name, with its flags, addresses and prefix lengths. Apart from the null chain, the input is
 * built by hand in FakeIfaddrs: its address helpers return pointers into its own storage, and
 * add() links entries in call order. Only the last test goes through listInterfaces to the machine
 * it runs on.
 */
#include "discovery/interface_listing_posix.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace velmo {
namespace {

// Builds a getifaddrs()-style chain from a few entries; owns all the storage.
class FakeIfaddrs {
  public:
    // Appends an entry and links the previous one to it. The new entry starts zeroed, so its
    // ifa_next is null and the chain ends there until another entry follows. Name, address and
    // mask are kept as bare pointers and must outlive the chain; address and mask may be null.
    void add(const char* name, unsigned flags, const sockaddr* address, const sockaddr* mask) {
        ifaddrs& entry = entries_.emplace_back();
        entry.ifa_name = const_cast<char*>(name);
        entry.ifa_flags = flags;
        entry.ifa_addr = const_cast<sockaddr*>(address);
        entry.ifa_netmask = const_cast<sockaddr*>(mask);
        // The first entry has no predecessor to link. After the third, index 1 gets the address of
        // index 2.
        if (entries_.size() > 1) entries_[entries_.size() - 2].ifa_next = &entry;
    }
    const sockaddr* v4(const char* text) {
        sockaddr_in& a = v4_.emplace_back();
        a.sin_family = AF_INET;
        inet_pton(AF_INET, text, &a.sin_addr);
        return reinterpret_cast<const sockaddr*>(&a);
    }
    const sockaddr* v6(const char* text) {
        sockaddr_in6& a = v6_.emplace_back();
        a.sin6_family = AF_INET6;
        inet_pton(AF_INET6, text, &a.sin6_addr);
        return reinterpret_cast<const sockaddr*>(&a);
    }
    // Stands for the link-layer entry a system lists beside the IP ones. It must not count as an
    // address: lo gets one of these and one IPv4 entry below, and one address is expected.
    const sockaddr* link() {
        sockaddr& a = other_.emplace_back();
#ifdef AF_PACKET
        a.sa_family = AF_PACKET;
#else
        a.sa_family = AF_LINK;
#endif
        return &a;
    }
    const ifaddrs* first() const {
        return entries_.empty() ? nullptr : &entries_.front();
    }

  private:
    // Deques, because appending to one leaves references to its elements valid. A vector could
    // move them and break the ifa_next links and the pointers already handed out.
    std::deque<ifaddrs> entries_;
    std::deque<sockaddr_in> v4_;
    std::deque<sockaddr_in6> v6_;
    std::deque<sockaddr> other_;
};

std::vector<std::uint8_t> bytesOf(const char* v4Text) {
    in_addr a{};
    inet_pton(AF_INET, v4Text, &a);
    const auto* p = reinterpret_cast<const std::uint8_t*>(&a);
    return {p, p + 4};
}

TEST(InterfacesFromIfaddrs, GroupsEntriesByNameInOrderOfFirstAppearance) {
    FakeIfaddrs chain;
    const unsigned ethFlags = IFF_UP | IFF_BROADCAST;
    chain.add("lo", IFF_UP | IFF_LOOPBACK, chain.link(), nullptr);
    chain.add("eth0", ethFlags, chain.link(), nullptr);
    // A null address still has to produce an interface, one with no addresses.
    chain.add("tun0", IFF_UP | IFF_POINTOPOINT, nullptr, nullptr);
    chain.add("lo", IFF_UP | IFF_LOOPBACK, chain.v4("127.0.0.1"), chain.v4("255.0.0.0"));
    // The mask has 8 + 8 + 4 leading one bits, hence the prefix length 20 below.
    chain.add("eth0", ethFlags, chain.v4("192.168.1.20"), chain.v4("255.255.240.0"));
    chain.add("eth0", ethFlags, chain.v4("192.168.1.21"), nullptr);
    chain.add("eth0", ethFlags, chain.v6("fe80::1"), chain.v6("ffff:ffff:ffff:ffff::"));
    chain.add("eth0", ethFlags, chain.v4("10.0.0.1"), chain.v4("255.255.255.255"));
    chain.add("wlan0", IFF_BROADCAST, chain.v4("172.16.0.9"), chain.v4("0.0.0.0"));

    const auto interfaces = interfacesFromIfaddrs(chain.first());
    // Fatal on a mismatch, since the checks below index up to interfaces[3].
    ASSERT_EQ(interfaces.size(), 4u);

    EXPECT_EQ(interfaces[0].name, "lo");
    EXPECT_TRUE(interfaces[0].up && interfaces[0].loopback);
    EXPECT_FALSE(interfaces[0].broadcast || interfaces[0].pointToPoint);
    ASSERT_EQ(interfaces[0].addresses.size(), 1u);
    EXPECT_EQ(interfaces[0].addresses[0].prefixLength, 8);

    const NetworkInterface& eth = interfaces[1];
    EXPECT_EQ(eth.name, "eth0");
    EXPECT_TRUE(eth.up && eth.broadcast && eth.addressesReadable);
    EXPECT_FALSE(eth.loopback || eth.pointToPoint);
    ASSERT_EQ(eth.addresses.size(), 4u);
    EXPECT_EQ(eth.addresses[0].family, AddressFamily::kIPv4);
    EXPECT_EQ(eth.addresses[0].bytes, bytesOf("192.168.1.20"));
    EXPECT_EQ(eth.addresses[0].prefixLength, 20);
    EXPECT_EQ(eth.addresses[1].bytes, bytesOf("192.168.1.21"));
    EXPECT_EQ(eth.addresses[1].prefixLength, std::nullopt);
    EXPECT_EQ(eth.addresses[2].family, AddressFamily::kIPv6);
    EXPECT_EQ(eth.addresses[2].bytes.size(), 16u);
    EXPECT_EQ(eth.addresses[2].bytes[0], 0xfe);
    EXPECT_EQ(eth.addresses[2].prefixLength, 64);
    EXPECT_EQ(eth.addresses[3].prefixLength, 32);

    EXPECT_EQ(interfaces[2].name, "tun0");
    EXPECT_TRUE(interfaces[2].pointToPoint);
    EXPECT_TRUE(interfaces[2].addresses.empty());

    EXPECT_EQ(interfaces[3].name, "wlan0");
    EXPECT_FALSE(interfaces[3].up);
    ASSERT_EQ(interfaces[3].addresses.size(), 1u);
    EXPECT_EQ(interfaces[3].addresses[0].prefixLength, 0);
}

TEST(InterfacesFromIfaddrs, NetmaskReadWithTheAddressFamily) {
    // Some systems leave the netmask's own family unset.
    FakeIfaddrs chain;
    // Zeroed, so sin_family stays AF_UNSPEC. The mask is readable only by the family of the
    // address beside it, and then gives 24.
    sockaddr_in mask{};
    inet_pton(AF_INET, "255.255.255.0", &mask.sin_addr);
    chain.add("en0", IFF_UP | IFF_BROADCAST, chain.v4("192.168.1.20"),
              reinterpret_cast<const sockaddr*>(&mask));
    const auto interfaces = interfacesFromIfaddrs(chain.first());
    ASSERT_EQ(interfaces.size(), 1u);
    ASSERT_EQ(interfaces[0].addresses.size(), 1u);
    EXPECT_EQ(interfaces[0].addresses[0].prefixLength, 24);
}

TEST(InterfacesFromIfaddrs, EmptyChain) {
    EXPECT_TRUE(interfacesFromIfaddrs(nullptr).empty());
}

TEST(ListInterfaces, ReadsTheHostList) {
    // What is listed depends on the host, so only the absence of an error is checked.
    const InterfaceList listed = listInterfaces();
    EXPECT_EQ(listed.error, std::nullopt);
}

}  // namespace
}  // namespace velmo
