// The log lines of refused connections, at most one per client address and minute, so that a
// client that retries cannot fill the log. Used on the loop that accepts connections only.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <map>
#include <string_view>

namespace velmo {

class RefusalLog {
  public:
    using Clock = std::chrono::steady_clock;

    // Logs "refused connection from A: <reason>" unless a refusal of A was logged less than a
    // minute before `now`. A is the client's plain address (client_allow_list.h). Under a flood
    // of distinct addresses, logging stops once 4,096 of them are remembered, until a minute
    // has passed for some.
    void refused(const boost::asio::ip::address& client, std::string_view reason,
                 Clock::time_point now = Clock::now());

  private:
    std::map<boost::asio::ip::address, Clock::time_point> lastLogged_;
};

}  // namespace velmo
