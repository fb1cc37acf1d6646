#include "discovery/discovery_mac.h"

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <memory>
#include <vector>

#include "common/log_text.h"
#include "common/logger.h"
#include "common/panic_text.h"
#include "common/use_tuple.h"
#include "discovery/broadcast.h"
#include "discovery/controller_type.h"
#include "discovery/discovery_all.h"
#include "discovery/mac_cache.h"
#include "discovery/mac_text.h"
#include "discovery/serial_reply.h"
#include "metrics/service_metrics.h"

namespace velmo {
namespace asio = boost::asio;
using boost::system::error_code;

namespace {

// The one result of a cache-miss lookup, handed from the MAC-table task to the waiting lookup
// without buffering: a send completes when the lookup takes the text. The lookup closes it when
// it stops waiting, which releases a send that no one will take.
using ResultChannel = asio::experimental::channel<void(error_code, std::string)>;

struct TableScan {
    BroadcastList broadcasts;
    SerialByIP serialByIP;
    std::vector<std::string> k1IPs;
    std::string targetMac;
    ResultChannel targetIP;
    bool foundMAC = false;  // written by the table handler, read after its scan has ended

    TableScan(asio::any_io_executor executor) : targetIP(executor, 0) {}
};

asio::awaitable<std::string> cacheHit(const BroadcastList& broadcasts, const std::string& serial,
                                      std::uint16_t port) {
    std::string foundIP;
    ReplyHandler matchSerial = [&](std::span<const char> buffer, std::size_t count,
                                   const std::string& sender) -> asio::awaitable<bool> {
        if (!replyMatchesSerial(buffer, count, serial)) co_return false;
        foundIP = sender;
        co_return true;
    };
    co_await scan(broadcasts, kSerialQuery, matchSerial, port);
    co_return foundIP;
}

// Reads every K1 controller's port-5 table into the cache and delivers the first match.
asio::awaitable<void> macTableTask(std::shared_ptr<TableScan> state, std::uint16_t port) {
    TableScan& s = *state;
    ReplyHandler readTable = [&s](std::span<const char> buffer, std::size_t count,
                                  const std::string& sender) -> asio::awaitable<bool> {
        if (std::find(s.k1IPs.begin(), s.k1IPs.end(), sender) == s.k1IPs.end()) co_return false;
        const std::string& serial = s.serialByIP[sender];
        const std::string_view reply(buffer.data(), std::min(count, buffer.size()));
        const std::vector<std::string_view> macs = macTableEntries(reply);
        for (const std::string_view mac : macs) {
            macCache.record(mac, serial);
            if (mac == s.targetMac && !s.foundMAC) {
                std::string address = sender;
                co_await s.targetIP.async_send(error_code{}, std::move(address), kUseTuple);
                s.foundMAC = true;
            }
        }
        co_return false;
    };
    co_await scan(s.broadcasts, kMacTableQuery, readTable, port);
    if (s.foundMAC) co_return;
    logLine("MAC not in port 5 CAM table");
    std::string none;
    co_await s.targetIP.async_send(error_code{}, std::move(none), kUseTuple);
}

asio::awaitable<std::string> cacheMiss(const BroadcastList& broadcasts,
                                       const std::string& targetMac, std::uint16_t port) {
    const auto executor = co_await asio::this_coro::executor;
    auto state = std::make_shared<TableScan>(executor);
    state->broadcasts = broadcasts;
    state->targetMac = targetMac;
    state->serialByIP = co_await surveySerials(state->broadcasts, port);
    for (const auto& [address, serial] : state->serialByIP) {
        if (isK1(serial)) state->k1IPs.push_back(address);
    }

    // Closing the channel when this lookup stops waiting, however it stops, releases the table
    // task's pending send; the task then finishes its scan and ends.
    struct CloseOnExit {
        ResultChannel& channel;
        ~CloseOnExit() { channel.close(); }
    } closer{state->targetIP};

    // A table task that fails is logged, and its lookup ends as one that found nothing.
    asio::co_spawn(executor, macTableTask(state, port), [state](std::exception_ptr failure) {
        if (!failure) return;
        logLine("discovery: panic in the MAC table scan for " + logValue(state->targetMac) + ": " +
                panicText(failure));
        state->targetIP.close();
    });
    auto [ec, address] = co_await state->targetIP.async_receive(kUseTuple);
    co_return ec ? std::string() : address;
}

}  // namespace

asio::awaitable<std::string> discoveryMac(std::string_view macText, std::uint16_t port,
                                          InterfaceSource interfaces) {
    const std::optional<std::string> targetMac = normalizeMac(macText);
    if (!targetMac) {
        asio::steady_timer pause(co_await asio::this_coro::executor, kDiscoveryTimeout);
        co_await pause.async_wait(kUseTuple);
        co_return std::string();
    }
    const BroadcastList broadcasts = getBroadcastIPs(interfaces);
    if (const auto serial = macCache.serialFor(*targetMac)) {
        metrics::serviceMetrics().macLookups(metrics::MacLookup::hit).add();
        co_return co_await cacheHit(broadcasts, *serial, port);
    }
    metrics::serviceMetrics().macLookups(metrics::MacLookup::miss).add();
    co_return co_await cacheMiss(broadcasts, *targetMac, port);
}

}  // namespace velmo
