// Runs MAC lookups the way a console session does, for end-to-end tests inside a test LAN.
//
//   mac_lookup_driver [--port N] MAC [MAC ...] [+ MAC ...] ...
//
// The lookups of one round (separated by "+") run at once; rounds run one after another in the
// same process, so later rounds see the MAC cache the earlier ones filled. For each lookup one
// line goes to standard output: "result <round> <mac> <address or -> <milliseconds>". The log
// lines of the lookups go to standard error. The program ends when every task has ended, the
// MAC-table scans included, and then prints "done <milliseconds>".
#include <boost/asio.hpp>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "discovery/discovery_mac.h"

namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

long long millisSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

asio::awaitable<void> lookup(int round, std::string mac, std::uint16_t port) {
    const auto start = Clock::now();
    const std::string address = co_await velmo::discoveryMac(mac, port);
    std::printf("result %d %s %s %lld\n", round, mac.c_str(),
                address.empty() ? "-" : address.c_str(), millisSince(start));
    std::fflush(stdout);
}

asio::awaitable<void> runRounds(std::vector<std::vector<std::string>> rounds, std::uint16_t port) {
    const auto executor = co_await asio::this_coro::executor;
    int number = 0;
    for (auto& macs : rounds) {
        ++number;
        // Wait for this round's lookups (not for their MAC-table tasks) before the next one.
        asio::experimental::channel<void(boost::system::error_code)> finished(executor,
                                                                              macs.size());
        for (auto& mac : macs) {
            asio::co_spawn(executor, lookup(number, mac, port), [&finished](std::exception_ptr) {
                finished.try_send(boost::system::error_code{});
            });
        }
        for (std::size_t i = 0; i < macs.size(); ++i) {
            co_await finished.async_receive(asio::as_tuple(asio::use_awaitable));
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::uint16_t port = velmo::kQueryPort;
    std::vector<std::vector<std::string>> rounds(1);
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--port" && i + 1 < argc) {
            port = static_cast<std::uint16_t>(std::stoi(argv[++i]));
        } else if (arg == "+") {
            rounds.emplace_back();
        } else {
            rounds.back().push_back(arg);
        }
    }
    const auto start = Clock::now();
    asio::io_context io(1);
    asio::co_spawn(io, runRounds(std::move(rounds), port), asio::detached);
    io.run();
    std::printf("done %lld\n", millisSince(start));
    return 0;
}
