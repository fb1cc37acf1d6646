// The texts of network failures as the console bridge logs them: what failed, on which
// connection, and the system's reason in lower case.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <string>

namespace velmo {

// A failed read. The end of the stream gives "EOF"; a connection closed by this side gives
// "read tcp LOCAL->REMOTE: use of closed network connection"; anything else
// "read tcp LOCAL->REMOTE: <reason>".
std::string readErrorText(const boost::system::error_code& ec,
                          const boost::asio::ip::tcp::endpoint& local,
                          const boost::asio::ip::tcp::endpoint& remote);

// The system's reason with its first letter in lower case ("connection refused").
std::string reasonText(const boost::system::error_code& ec);

}  // namespace velmo
