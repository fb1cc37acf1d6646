// The serial survey and the MAC lookup on loopback, without root: the list page through the real
// router, and discoveryMac on an executor of its own, both over an injected interface list whose
// broadcast addresses are loopback addresses where fake controllers' query agents answer. The
// machine's own interfaces are never listed, so nothing is sent beyond 127.0.0.0/8.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "discovery/discovery_all.h"
#include "discovery/discovery_mac.h"
#include "list_page/front_page.h"
#include "support/loopback_server.h"

namespace velmo {
namespace {

namespace asio = boost::asio;
using asio::ip::udp;
using test::LoopbackServer;
using test::RawClient;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A controller's query agent: answers every query it has a reply for, from a thread of its own,
// and records each query datagram it receives.
class FakeQueryAgent {
  public:
    FakeQueryAgent(const std::string& address, std::uint16_t port,
                   std::map<std::string, std::string> replies)
        : socket_(io_, udp::endpoint(asio::ip::make_address_v4(address), port)),
          replies_(std::move(replies)),
          thread_([this] { answer(); }) {}
    ~FakeQueryAgent() {
        stop_ = true;
        thread_.join();
    }

    std::uint16_t port() const { return socket_.local_endpoint().port(); }

    // The queries received since the last call, in order, once at least `count` of them have
    // come (5 s at most): a scan may end before this agent's thread has read what was sent to it.
    std::vector<std::string> takeQueries(std::size_t count) {
        std::unique_lock lock(mutex_);
        arrived_.wait_for(lock, std::chrono::seconds(5), [&] { return queries_.size() >= count; });
        return std::exchange(queries_, {});
    }

  private:
    void answer() {
        char buffer[2048];
        while (!stop_) {
            pollfd readable{socket_.native_handle(), POLLIN, 0};
            if (::poll(&readable, 1, 50) != 1) continue;
            udp::endpoint sender;
            boost::system::error_code ec;
            const std::size_t n = socket_.receive_from(asio::buffer(buffer), sender, 0, ec);
            if (ec) continue;
            const std::string query(buffer, n);
            {
                std::lock_guard lock(mutex_);
                queries_.push_back(query);
            }
            arrived_.notify_all();
            const auto reply = replies_.find(query);
            if (reply != replies_.end())
                socket_.send_to(asio::buffer(reply->second), sender, 0, ec);
        }
    }

    asio::io_context io_;
    udp::socket socket_;
    const std::map<std::string, std::string> replies_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::string> queries_;  // guarded by mutex_
    std::condition_variable arrived_;
    std::thread thread_;
};

// A port-5 MAC table as a K1 controller prints it: headings, one entry line per MAC with the
// port name at byte 27, a total line.
std::string macTable(const std::vector<std::string>& macs) {
    std::string table =
        "          Mac Address Table\n"
        "Mac Address        Type    Ports     Vlan\n"
        "-----------------  ------- --------  ----\n";
    for (const std::string& mac : macs) table += mac + "  DYNAMIC Gi1/0/5   1\n";
    return table + "Total Mac Addresses for this criterion: " + std::to_string(macs.size()) + "\n";
}

NetworkInterface interfaceWith(std::string name, std::uint8_t lastByte, int prefixLength,
                               bool broadcast) {
    NetworkInterface iface;
    iface.name = std::move(name);
    iface.up = true;
    iface.broadcast = broadcast;
    iface.loopback = !broadcast;
    iface.addresses.push_back({AddressFamily::kIPv4, {127, 0, 0, lastByte}, prefixLength});
    return iface;
}

// The loopback adapter as the system lists it: it cannot broadcast, so it adds no address.
InterfaceList loopbackAdapterOnly() {
    return {{interfaceWith("lo", 1, 8, false)}, std::nullopt};
}

// The loopback adapter, then two broadcast-capable networks of one address each (127.0.0.1/32,
// 127.0.0.2/32), whose broadcast addresses are those addresses. Networks of loopback addresses
// with more room would broadcast to 127.255.255.255, which reaches no socket bound to 127.0.0.1.
InterfaceList twoControllerNetworks() {
    return {{interfaceWith("lo", 1, 8, false), interfaceWith("k1net", 1, 32, true),
             interfaceWith("m2net", 2, 32, true)},
            std::nullopt};
}

const std::string kSerialQueryText(kSerialQuery);
const std::string kMacTableQueryText(kMacTableQuery);
const std::string kK1Serial = "K1000042";
const std::string kM2Serial = "M2000007";

// A K1 controller on 127.0.0.1 and an M2 on 127.0.0.2, on one ephemeral query port. Both answer
// the MAC-table query, as some controllers do; only a K1's table counts.
struct TwoControllers {
    FakeQueryAgent k1{"127.0.0.1",
                      0,
                      {{kSerialQueryText, kK1Serial + "\n"},
                       {kMacTableQueryText, macTable({"0a:1b:2c:3d:4e:5f", "0a:1b:2c:3d:4e:60"})}}};
    FakeQueryAgent m2{"127.0.0.2",
                      k1.port(),
                      {{kSerialQueryText, kM2Serial + std::string(1, '\0')},
                       {kMacTableQueryText, macTable({"0a:1b:2c:3d:4e:61"})}}};
};

using Rows = std::vector<std::pair<std::string, std::string>>;

// True when `body` is the list page of `rows` in some order (the survey's map has none).
bool isPageOfRowsInAnyOrder(const std::string& body, Rows rows) {
    std::sort(rows.begin(), rows.end());
    do {
        if (body == renderFrontPage(rows)) return true;
    } while (std::next_permutation(rows.begin(), rows.end()));
    return false;
}

TEST(ListPageOnLoopback, ShowsWhatTheSurveyOfTheGivenInterfacesFinds) {
    struct Case {
        std::string name;
        std::optional<InterfaceSource> interfaces;  // absent: the server's default
        Rows rows;
        std::vector<std::string> queriesEach;  // what each controller receives
    };
    const Case cases[] = {
        {"the server's default: no interfaces", std::nullopt, {}, {}},
        {"the loopback adapter alone", loopbackAdapterOnly, {}, {}},
        {"two controller networks",
         twoControllerNetworks,
         {{"127.0.0.1", kK1Serial}, {"127.0.0.2", kM2Serial}},
         {kSerialQueryText}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TwoControllers controllers;
        ConsoleSettings console;
        console.queryPort = controllers.k1.port();
        std::optional<LoopbackServer> server;
        if (c.interfaces) {
            server.emplace(Settings{}, console, *c.interfaces);
        } else {
            server.emplace(Settings{}, console);
        }

        RawClient client(server->port());
        client.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        const std::string response = client.readResponse();
        EXPECT_EQ(test::statusLine(response), "HTTP/1.1 200 OK");
        EXPECT_EQ(test::headerValue(response, "Content-Type"), "text/html; charset=utf-8");
        const std::string body = test::bodyOf(response);
        EXPECT_EQ(test::headerValue(response, "Content-Length"), std::to_string(body.size()));
        EXPECT_TRUE(isPageOfRowsInAnyOrder(body, c.rows)) << body;
        EXPECT_EQ(controllers.k1.takeQueries(c.queriesEach.size()), c.queriesEach);
        EXPECT_EQ(controllers.m2.takeQueries(c.queriesEach.size()), c.queriesEach);
    }
}

// Runs one lookup the way a console session does and waits for every task it started, the
// MAC-table scan included.
std::string lookUp(const std::string& mac, std::uint16_t port) {
    asio::io_context io;
    std::string address;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            address = co_await discoveryMac(mac, port, twoControllerNetworks);
        },
        [](std::exception_ptr failure) {
            if (failure) std::rethrow_exception(failure);
        });
    io.run();
    return address;
}

TEST(MacLookupOnLoopback, FindsTheK1ByItsTableThenByTheCachedSerial) {
    TwoControllers controllers;
    const std::uint16_t port = controllers.k1.port();

    // Cache miss: a serial survey, then the table query; the MAC text is normalised first.
    EXPECT_EQ(lookUp("0A-1B-2C-3D-4E-5F", port), "127.0.0.1");
    EXPECT_THAT(controllers.k1.takeQueries(2), ElementsAre(kSerialQueryText, kMacTableQueryText));
    EXPECT_THAT(controllers.m2.takeQueries(2), ElementsAre(kSerialQueryText, kMacTableQueryText));

    // Cache hit for another MAC of the same table: serial queries only.
    EXPECT_EQ(lookUp("0a:1b:2c:3d:4e:60", port), "127.0.0.1");
    EXPECT_THAT(controllers.k1.takeQueries(1), ElementsAre(kSerialQueryText));
    EXPECT_THAT(controllers.m2.takeQueries(1), ElementsAre(kSerialQueryText));

    // A MAC only the M2's table holds was never cached and is not found.
    EXPECT_EQ(lookUp("0a:1b:2c:3d:4e:61", port), "");
    EXPECT_THAT(controllers.k1.takeQueries(2), ElementsAre(kSerialQueryText, kMacTableQueryText));
    EXPECT_THAT(controllers.m2.takeQueries(2), ElementsAre(kSerialQueryText, kMacTableQueryText));
}

}  // namespace
}  // namespace velmo
