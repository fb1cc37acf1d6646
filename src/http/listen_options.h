// How the HTTP listener claims its port. One implementation per platform
// (listen_options_posix.cpp, listen_options_windows.cpp).
#pragma once

#include <boost/asio/ip/tcp.hpp>

namespace velmo {

// Sets the options under which `acceptor`, open and not yet bound, binds its port: a restarted
// service binds at once although connections of the one before it linger in TIME_WAIT, and no
// other socket can bind the port while this one holds it. Failures are ignored; the bind that
// follows reports what matters.
void setListenOptions(boost::asio::ip::tcp::acceptor& acceptor);

}  // namespace velmo
