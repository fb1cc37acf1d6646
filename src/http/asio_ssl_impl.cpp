// The one translation unit that compiles Asio's SSL support (OpenSSL), in the builds that have
// it; every other file includes its headers in separate-compilation mode.
#include <boost/asio/ssl/impl/src.hpp>
