#include "http/listen_options.h"

namespace velmo {

// On Windows SO_REUSEADDR would let another socket bind the port while this one listens and take
// its connections. SO_EXCLUSIVEADDRUSE forbids that; TIME_WAIT connections do not block a bind
// there in the first place.
void setListenOptions(boost::asio::ip::tcp::acceptor& acceptor) {
    using ExclusiveAddressUse =
        boost::asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
    boost::system::error_code ignored;
    acceptor.set_option(ExclusiveAddressUse(true), ignored);
}

}  // namespace velmo
