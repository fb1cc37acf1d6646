// How many HTTP connections are open, in all and per client address, and whether one more may
// be. A connection counts from its acceptance until its task ends, a console session included
// (an upgraded HTTP connection). Addresses are counted by their plain form, so an IPv4 client
// on a dual-stack socket counts as its IPv4 address.
//
// Thread-safe: connections are admitted on the accepting loop and end on any loop; the lock is
// held for one map update, never across a wait.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <cstddef>
#include <map>
#include <mutex>

namespace velmo {

class ConnectionCaps {
  public:
    enum class Verdict {
        Admitted,            // counted: release() it when the connection ends
        TooManyOpen,         // `total` connections are open
        TooManyFromAddress,  // `perAddress` connections from this address are open
    };

    ConnectionCaps(std::size_t total, std::size_t perAddress)
        : total_(total), perAddress_(perAddress) {}

    Verdict admit(const boost::asio::ip::address& client);
    // Ends the count of a connection admit() admitted.
    void release(const boost::asio::ip::address& client);

  private:
    // Constant after construction.
    const std::size_t total_;
    const std::size_t perAddress_;

    // Guarded by mutex_.
    std::mutex mutex_;
    std::size_t open_ = 0;
    std::map<boost::asio::ip::address, std::size_t> openFrom_;  // no entry: none open
};

}  // namespace velmo
