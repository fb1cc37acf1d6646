/*
 * Checks which controller addresses a console session may connect to, given the host's interfaces
 * and the requesting client's address. The tests build interface lists by hand with two small
 * helpers, so the machine's real network plays no part. Each call to admissionRefusal yields
 * either nullopt, meaning admitted, or the reason for the refusal.
 */
#include "console/admission.h"

#include <gtest/gtest.h>

#include <string>

namespace velmo {
namespace {

// The interface is marked up, and as broadcast unless it is loopback.
NetworkInterface iface(std::string name, std::vector<InterfaceAddress> addresses,
                       bool loopback = false) {
    NetworkInterface i;
    i.name = std::move(name);
    i.up = true;
    i.broadcast = !loopback;
    i.loopback = loopback;
    i.addresses = std::move(addresses);
    return i;
}

InterfaceAddress v4(IPv4Address a, int prefix) {
    return {AddressFamily::kIPv4, {a[0], a[1], a[2], a[3]}, prefix};
}

TEST(Admission, OnlyOtherMachinesOnALocalNetwork) {
    // The host: 192.168.1.10/24 and 10.1.0.1/16, plus loopback.
    const std::vector<NetworkInterface> host = {
        iface("lo", {v4({127, 0, 0, 1}, 8)}, true),
        iface("eth0", {v4({192, 168, 1, 10}, 24)}),
        iface("eth1", {v4({10, 1, 0, 1}, 16)}),
    };
    const std::optional<IPv4Address> client = IPv4Address{192, 168, 1, 50};
    struct Case {
        IPv4Address controller;
        std::optional<IPv4Address> client;
        // Compared word for word, so a changed refusal text fails the test.
        std::optional<std::string_view> refusal;
    };
    const Case cases[] = {
        {{192, 168, 1, 20}, client, std::nullopt},
        {{10, 1, 200, 3}, client, std::nullopt},
        {{10, 1, 200, 3}, std::nullopt, std::nullopt},  // an IPv6 client
        {{192, 168, 2, 20}, client, "is not on a local network"},
        {{127, 0, 0, 1}, client, "is not on a local network"},
        {{8, 8, 8, 8}, client, "is not on a local network"},
        {{192, 168, 1, 10}, client, "is this host's own address"},
        {{10, 1, 0, 1}, client, "is this host's own address"},
        {{192, 168, 1, 50}, client, "is the requesting client's address"},
        // The host's own address also when the client is the host itself.
        {{192, 168, 1, 10}, IPv4Address{192, 168, 1, 10}, "is this host's own address"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(dottedQuad(c.controller));
        EXPECT_EQ(admissionRefusal(c.controller, c.client, host), c.refusal);
    }
}

TEST(Admission, ThisHostOnThisNetworkIsTheHost) {
    // 0.0.0.0/8 connects to the host itself; an interface with a /0 network would take it in.
    const std::vector<NetworkInterface> host = {iface("tun", {v4({10, 9, 0, 1}, 0)})};
    EXPECT_EQ(admissionRefusal({0, 0, 0, 0}, std::nullopt, host), "is this host's own address");
    EXPECT_EQ(admissionRefusal({0, 1, 2, 3}, std::nullopt, host), "is this host's own address");
    EXPECT_EQ(admissionRefusal({10, 9, 0, 2}, std::nullopt, host), std::nullopt);
}

}  // namespace
}  // namespace velmo
