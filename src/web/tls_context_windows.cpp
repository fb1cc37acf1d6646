#include <cstdlib>

#include "web/tls_context.h"

namespace velmo {

// The Windows build carries no TLS library yet.
class TlsContext {};

TlsContextResult loadTlsContext(const std::string&, const std::string&) {
    return std::string("TLS is not available in the Windows build");
}

// Never reached: no context can be loaded.
std::shared_ptr<TlsChannel> makeTlsChannel(TlsContext&, boost::asio::ip::tcp::socket) {
    std::abort();
}

}  // namespace velmo
