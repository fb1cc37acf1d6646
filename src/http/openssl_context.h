// What TlsContext is in the OpenSSL build: Asio's SSL context, shared by the loader and the
// channels it makes.
#pragma once

#include <boost/asio/ssl/context.hpp>

#include "http/tls_context.h"

namespace velmo {

class TlsContext {
  public:
    boost::asio::ssl::context ssl{boost::asio::ssl::context::tls_server};
};

}  // namespace velmo
