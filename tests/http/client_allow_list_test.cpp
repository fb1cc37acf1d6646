// The client allow-list: which addresses it takes in, and the server closing every other
// connection unread, logging each refused address once a minute at most.
#include "http/client_allow_list.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "console/fake_controller.h"
#include "http/http_server.h"
#include "http/write_all.h"
#include "support/loopback_server.h"

namespace velmo {
namespace {

namespace asio = boost::asio;
using ::testing::ElementsAre;

ClientAllowList parsed(std::string_view setting) {
    auto result = ClientAllowList::parse(setting);
    if (auto* error = std::get_if<std::string>(&result)) ADD_FAILURE() << *error;
    return std::get<ClientAllowList>(std::move(result));
}

// The error text of a setting that must not parse; "(parsed)" when it does.
std::string parseError(std::string_view setting) {
    auto result = ClientAllowList::parse(setting);
    if (auto* error = std::get_if<std::string>(&result)) return *error;
    return "(parsed)";
}

TEST(ClientAllowList, TakesAddressesAndNetworks) {
    const ClientAllowList list =
        parsed(" 10.0.0.0/8, 192.168.1.7 ,fd00::/8, 2001:db8::1, 172.16.5.9/12, 0.0.0.0/32");
    struct Case {
        const char* client;
        bool allowed;
    };
    const Case cases[] = {
        {"10.1.2.3", true},
        {"10.255.255.255", true},
        {"11.0.0.1", false},
        {"192.168.1.7", true},
        {"192.168.1.8", false},
        {"fd12:3456::1", true},
        {"fe80::1", false},
        {"2001:db8::1", true},
        {"2001:db8::2", false},
        {"172.31.255.1", true},
        {"172.32.0.1", false},
        {"::ffff:10.9.9.9", true},
        {"::ffff:192.168.1.8", false},
        {"::a00:1", false},  // IPv4-compatible is not mapped
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.client);
        EXPECT_EQ(list.allows(asio::ip::make_address(c.client)), c.allowed);
    }
    EXPECT_TRUE(parsed("0.0.0.0/0").allows(asio::ip::make_address("203.0.113.9")));
    EXPECT_FALSE(parsed("0.0.0.0/0").allows(asio::ip::make_address("2001:db8::9")));
    EXPECT_TRUE(parsed("::/0").allows(asio::ip::make_address("2001:db8::9")));
}

// An IPv4 client shows as IPv4-mapped on a dual-stack socket and is judged as IPv4: an entry
// written in the mapped form is its IPv4 address or network, or it would match nothing.
TEST(ClientAllowList, IPv4MappedEntriesAreTheirIPv4AddressOrNetwork) {
    const ClientAllowList list = parsed("::ffff:192.168.1.7, ::FFFF:10.0.0.0/104");
    struct Case {
        const char* client;
        bool allowed;
    };
    const Case cases[] = {
        {"192.168.1.7", true}, {"::ffff:192.168.1.7", true}, {"192.168.1.8", false},
        {"10.200.0.1", true},  {"::ffff:10.200.0.1", true},  {"11.0.0.1", false},
        {"::c0a8:107", false},  // IPv4-compatible is not mapped
        {"fd00::1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.client);
        EXPECT_EQ(list.allows(asio::ip::make_address(c.client)), c.allowed);
    }
    EXPECT_TRUE(parsed("::ffff:0:0/96").allows(asio::ip::make_address("203.0.113.9")));
    EXPECT_FALSE(parsed("::ffff:0:0/96").allows(asio::ip::make_address("2001:db8::9")));
}

// A zone cannot be matched (clients are compared by address alone), so an entry that names
// one ends the start instead of quietly matching the address on every interface.
TEST(ClientAllowList, RefusesAnIPv6Zone) {
    for (const char* setting : {"fe80::1%eth0", "10.0.0.0/8, fe80::1%eth0", "fe80::1%eth0/128"}) {
        EXPECT_THAT(parseError(setting),
                    ::testing::AllOf(::testing::StartsWith("VELMO_ALLOWED_CLIENTS: \"fe80::1%eth0"),
                                     ::testing::HasSubstr("names an IPv6 zone (%eth0")))
            << setting;
    }
    EXPECT_EQ(parseError("fe80::1%2"),
              "VELMO_ALLOWED_CLIENTS: \"fe80::1%2\" names an IPv6 zone (%2), which the list "
              "cannot match; give the address without it");
}

TEST(ClientAllowList, NamesTheItemItCannotRead) {
    // A mapped network's prefix counts IPv6 bits: /129 is out of range for it too.
    for (const char* bad :
         {"10.0.0.0/33", "fd00::/129", "10.0.0.0/", "10.0.0.0/8x", "host.example", "10.0.0.0/-1",
          "10.0.0.300", "10.0.0.0/8,oops", "::ffff:10.0.0.0/129"}) {
        EXPECT_THAT(
            parseError(bad),
            ::testing::AllOf(::testing::StartsWith("VELMO_ALLOWED_CLIENTS: "),
                             ::testing::HasSubstr("is neither an IP address nor a network")))
            << bad;
    }
}

// A server that answers every request with a fixed 200, serving only `allowed`.
class GuardedServer : public test::ServingServer {
  public:
    explicit GuardedServer(std::string_view allowed)
        : ServingServer(
              [](RequestContext& context) -> asio::awaitable<bool> {
                  static constexpr std::string_view kAnswer =
                      "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
                  co_await writeAll(context.stream, asio::buffer(kAnswer));
                  co_return true;
              },
              {}, [&](HttpServer& server) { server.allowOnly(parsed(allowed)); }) {}
};

TEST(ClientAllowList, OtherClientsAreClosedUnreadAndLoggedOnceAMinute) {
    test::CapturedLog log;
    {
        GuardedServer server("127.0.0.0/8");
        test::RawClient client(server.port());
        client.send("GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        EXPECT_EQ(test::statusLine(client.readResponse()), "HTTP/1.1 200 OK");
    }
    EXPECT_THAT(log.messages(), ::testing::IsEmpty());
    GuardedServer server("10.0.0.0/8, ::1");
    for (int i = 0; i < 3; ++i) {
        test::RawClient client(server.port());
        EXPECT_TRUE(client.closedByPeer());  // without waiting for a request
    }
    EXPECT_THAT(log.messages(),
                ElementsAre("refused connection from 127.0.0.1: not an allowed client"));
}

}  // namespace
}  // namespace velmo
