/*
 * Checks which broadcast addresses follow from a host's interfaces and whether a given address
 * lies on one of its networks. The interfaces are built by hand from an Ethernet-like one whose
 * flags are then changed. The two questions have different rules: the broadcast list takes one
 * address from each interface that is up and can broadcast, while the local-network check looks at
 * all prefixed IPv4 entries and counts point-to-point links too. The logging tests swap in a sink
 * that records lines and put the previous one back afterwards.
 */
#include "discovery/broadcast.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/logger.h"

namespace velmo {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The prefix is stored unchecked, so tests can pass nullopt for a missing one or 33 for one out of
// range.
InterfaceAddress v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d,
                    std::optional<int> prefix) {
    return {AddressFamily::kIPv4, {a, b, c, d}, prefix};
}

InterfaceAddress v6LinkLocal() {
    return {AddressFamily::kIPv6, {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 64};
}

// An Ethernet-like adapter: up, able to broadcast.
NetworkInterface ethernet(std::vector<InterfaceAddress> addresses) {
    // addressesReadable keeps its default, which has to be true for these interfaces to count.
    NetworkInterface iface;
    iface.name = "eth";
    iface.up = true;
    iface.broadcast = true;
    iface.addresses = std::move(addresses);
    return iface;
}

// The other kinds of interface, each made from an Ethernet one by changing its flags.
NetworkInterface down(std::vector<InterfaceAddress> addresses) {
    NetworkInterface iface = ethernet(std::move(addresses));
    iface.up = false;
    return iface;
}

NetworkInterface loopback(std::vector<InterfaceAddress> addresses) {
    NetworkInterface iface = ethernet(std::move(addresses));
    // Cleared together with setting the loopback flag, the same combination the Windows conversion
    // gives for a loopback adapter.
    iface.broadcast = false;
    iface.loopback = true;
    return iface;
}

NetworkInterface pointToPoint(std::vector<InterfaceAddress> addresses) {
    NetworkInterface iface = ethernet(std::move(addresses));
    iface.broadcast = false;
    iface.pointToPoint = true;
    return iface;
}

// Keeps order and duplicates, so tests can compare the list exactly, and a failure prints readable
// addresses.
std::vector<std::string> broadcastTexts(const std::vector<NetworkInterface>& interfaces) {
    std::vector<std::string> texts;
    for (const IPv4Address& address : broadcastAddresses(interfaces)) {
        texts.push_back(dottedQuad(address));
    }
    return texts;
}

struct PrefixCase {
    InterfaceAddress address;
    std::string broadcast;
};

TEST(BroadcastAddresses, MaskFromPrefixLength) {
    const PrefixCase cases[] = {
        {v4(192, 168, 1, 20, 24), "192.168.1.255"}, {v4(10, 1, 2, 3, 8), "10.255.255.255"},
        {v4(172, 16, 5, 4, 20), "172.16.15.255"},   {v4(169, 254, 10, 20, 16), "169.254.255.255"},
        {v4(192, 168, 7, 9, 32), "192.168.7.9"},    {v4(192, 168, 7, 8, 31), "192.168.7.9"},
        {v4(192, 168, 7, 9, 31), "192.168.7.9"},    {v4(192, 168, 7, 9, 0), "255.255.255.255"},
        {v4(192, 168, 7, 9, 27), "192.168.7.31"},
    };
    for (const PrefixCase& c : cases) {
        // Reads the prefix without a check, so every row in this table must have one.
        SCOPED_TRACE(c.broadcast + " from prefix " + std::to_string(*c.address.prefixLength));
        EXPECT_THAT(broadcastTexts({ethernet({c.address})}), ElementsAre(c.broadcast));
    }
}

// An unusable entry is passed over and does not rule out its interface: the search goes on to the
// next one. It stops at the first usable entry, so a second IPv4 network adds nothing, and an
// interface without a usable entry gives no address at all.
TEST(BroadcastAddresses, FirstUsableIPv4EntryOfEachInterface) {
    struct Case {
        const char* name;
        std::vector<InterfaceAddress> addresses;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"IPv6 link-local before IPv4",
         {v6LinkLocal(), v4(192, 168, 1, 20, 24)},
         {"192.168.1.255"}},
        {"two IPv4 networks", {v4(10, 0, 0, 5, 8), v4(192, 168, 1, 20, 24)}, {"10.255.255.255"}},
        {"entry without prefix skipped",
         {v4(10, 0, 0, 5, std::nullopt), v4(192, 168, 1, 20, 24)},
         {"192.168.1.255"}},
        {"prefix out of range skipped",
         {v4(10, 0, 0, 5, 33), v4(192, 168, 1, 20, 24)},
         {"192.168.1.255"}},
        {"IPv4 family with wrong size skipped",
         {{AddressFamily::kIPv4, {10, 0, 0}, 8}, v4(192, 168, 1, 20, 24)},
         {"192.168.1.255"}},
        {"only IPv6", {v6LinkLocal()}, {}},
        {"no entries", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(broadcastTexts({ethernet(c.addresses)}), c.expected);
    }
}

TEST(BroadcastAddresses, OnlyInterfacesThatAreUpAndBroadcastWithReadableAddresses) {
    const NetworkInterface downLan = down({v4(192, 168, 1, 20, 24)});
    NetworkInterface unreadable = ethernet({v4(172, 16, 0, 1, 16)});
    unreadable.addressesReadable = false;

    EXPECT_THAT(broadcastTexts({downLan, loopback({v4(127, 0, 0, 1, 8)}),
                                pointToPoint({v4(10, 8, 0, 2, 24)}), unreadable}),
                IsEmpty());
    // The usable interface stands between two excluded ones, so the scan must neither stop at the
    // first nor lose the result at the last.
    EXPECT_THAT(broadcastTexts({downLan, ethernet({v4(10, 1, 2, 3, 8)}), unreadable}),
                ElementsAre("10.255.255.255"));
    EXPECT_THAT(broadcastTexts({}), IsEmpty());
}

// Two adapters on the same /24 give the same broadcast address twice. Callers get one entry per
// usable interface and must not expect distinct ones.
TEST(BroadcastAddresses, KeepsInterfaceOrderAndDuplicates) {
    EXPECT_THAT(broadcastTexts({ethernet({v4(192, 168, 1, 20, 24)}), ethernet({v4(10, 1, 2, 3, 8)}),
                                ethernet({v4(192, 168, 1, 21, 24)})}),
                ElementsAre("192.168.1.255", "10.255.255.255", "192.168.1.255"));
}

class CapturingSink final : public LogSink {
  public:
    // Copies the line, because a string_view does not own its text and the caller may reuse it
    // once write() returns.
    void write(std::string_view line) override { lines.emplace_back(line); }
    std::vector<std::string> lines;
};

class BroadcastLogging : public ::testing::Test {
  protected:
    // setLogSink hands back the sink it replaces. It is kept so that TearDown, which GoogleTest
    // also runs after a failed assertion, can restore it for later tests.
    void SetUp() override { previous_ = setLogSink(sink_); }
    void TearDown() override { setLogSink(previous_); }

    // GoogleTest creates a new fixture for each test, so the recorded lines start out empty every
    // time.
    std::shared_ptr<CapturingSink> sink_ = std::make_shared<CapturingSink>();
    std::shared_ptr<LogSink> previous_;
};

TEST_F(BroadcastLogging, FailedListingLogsAndGivesEmptyList) {
    // The failed listing still carries an interface that would give 192.168.1.255. The empty
    // result shows that the error text decides, not the content of the list.
    const InterfaceList failed{{ethernet({v4(192, 168, 1, 20, 24)})}, "Permission denied"};
    EXPECT_THAT(broadcastIPsFrom(failed), IsEmpty());
    ASSERT_EQ(sink_->lines.size(), 1u);
    // Compares only the end of the line, so whatever the logger puts before the message is left
    // open.
    EXPECT_THAT(sink_->lines[0],
                ::testing::EndsWith(" No network interface foundPermission denied\n"));
}

TEST_F(BroadcastLogging, SuccessfulListingLogsNothing) {
    // The same interface with nullopt as the error: this is what marks a listing as successful.
    const InterfaceList listed{{ethernet({v4(192, 168, 1, 20, 24)})}, std::nullopt};
    EXPECT_THAT(broadcastIPsFrom(listed), ElementsAre(IPv4Address{192, 168, 1, 255}));
    EXPECT_THAT(sink_->lines, IsEmpty());
}

TEST(DottedQuad, WritesDecimalComponents) {
    EXPECT_EQ(dottedQuad({0, 0, 0, 0}), "0.0.0.0");
    EXPECT_EQ(dottedQuad({255, 255, 255, 255}), "255.255.255.255");
    EXPECT_EQ(dottedQuad({192, 168, 1, 20}), "192.168.1.20");
}

TEST(IsOnLocalNetwork, AnyPrefixedIPv4NetworkOfAnUpNonLoopbackInterface) {
    const std::vector<NetworkInterface> host{
        ethernet({v6LinkLocal(), v4(192, 168, 1, 20, 24), v4(10, 0, 0, 1, 16)}),
        pointToPoint({v4(172, 16, 0, 2, 30)}),
        loopback({v4(127, 0, 0, 1, 8)}),
        down({v4(192, 168, 9, 1, 24)}),
        ethernet({v4(192, 168, 5, 1, std::nullopt)}),
    };

    struct Case {
        IPv4Address address;
        bool expected;
    };
    const Case cases[] = {
        {{192, 168, 1, 77}, true},   // first IPv4 network of the LAN
        {{192, 168, 1, 255}, true},  // its broadcast address lies inside it too
        {{192, 168, 2, 1}, false},   // just outside the /24
        {{10, 0, 255, 3}, true},     // second IPv4 network of the same interface
        {{10, 1, 0, 3}, false},      // outside the /16
        {{172, 16, 0, 1}, true},     // point-to-point interfaces count
        {{172, 16, 0, 4}, false},    // outside the /30
        {{127, 0, 0, 1}, false},     // loopback does not count
        {{192, 168, 9, 5}, false},   // an interface that is down does not count
        {{192, 168, 5, 2}, false},   // an address without prefix gives no network
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(dottedQuad(c.address));
        EXPECT_EQ(isOnLocalNetwork(c.address, host), c.expected);
    }
}

TEST(IsOnLocalNetwork, PrefixZeroCoversEverythingAndNoInterfacesCoverNothing) {
    // Prefix 0 leaves no bits to compare, so any address matches. Without interfaces there is no
    // network to match, and the answer is false.
    EXPECT_TRUE(isOnLocalNetwork({8, 8, 8, 8}, {ethernet({v4(10, 0, 0, 1, 0)})}));
    EXPECT_FALSE(isOnLocalNetwork({8, 8, 8, 8}, {}));
}

}  // namespace
}  // namespace velmo
