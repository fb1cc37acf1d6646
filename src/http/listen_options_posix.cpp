#include "http/listen_options.h"

namespace velmo {

// SO_REUSEADDR lets the port be bound despite TIME_WAIT connections, never while another socket
// listens on it.
void setListenOptions(boost::asio::ip::tcp::acceptor& acceptor) {
    boost::system::error_code ignored;
    acceptor.set_option(boost::asio::ip::tcp::acceptor::reuse_address(true), ignored);
}

}  // namespace velmo
