/*
 * Turns socket errors into log texts, testing for the special cases first and falling back to the
 * system's own message.
 */
#include "common/net_error_text.h"

#include <boost/asio/error.hpp>

#include "common/ascii.h"

namespace velmo {

std::string reasonText(const boost::system::error_code& ec) {
    return lowerFirst(ec.message());
}

std::string readErrorText(const boost::system::error_code& ec,
                          const boost::asio::ip::tcp::endpoint& local,
                          const boost::asio::ip::tcp::endpoint& remote) {
    namespace error = boost::asio::error;
    if (ec == error::eof) return "EOF";
    const auto endpointText = [](const boost::asio::ip::tcp::endpoint& e) {
        const auto address = e.address();
        return (address.is_v6() ? "[" + address.to_string() + "]" : address.to_string()) + ":" +
               std::to_string(e.port());
    };
    std::string text = "read tcp " + endpointText(local) + "->" + endpointText(remote) + ": ";
    // Closing a socket ends its pending read with operation_aborted, while a read begun after the
    // close gives bad_descriptor; both get the same text.
    if (ec == error::operation_aborted || ec == error::bad_descriptor) {
        return text + "use of closed network connection";
    }
    return text + reasonText(ec);
}

}  // namespace velmo
