// The completion token of the I/O code: an awaited operation gives its error code (and result)
// as a value instead of throwing, so expected endings are read where they happen.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace velmo {

inline constexpr auto kUseTuple = boost::asio::as_tuple(boost::asio::use_awaitable);

}  // namespace velmo
