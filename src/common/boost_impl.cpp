// The one translation unit that compiles Asio, Beast and JSON; every other file includes their
// headers in separate-compilation mode and links against this.
#include <boost/asio/impl/src.hpp>
#include <boost/beast/src.hpp>
#include <boost/json/src.hpp>
