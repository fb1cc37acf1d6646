// Which clients count as one when failed logins are counted: an IPv6 client by its /64 (a
// single subscriber usually gets a whole /64, so its addresses cost it nothing to change), an
// IPv4 client by its address.
#pragma once

#include <string>
#include <string_view>

namespace velmo {

// The group of `address`, an address as the log shows it (an IPv4 client always as IPv4 text,
// never IPv4-mapped: callers name clients by common/plain_address.h): IPv4 text as it is; IPv6
// text (any spelling, with or without a zone) as its first four groups followed by "::/64". Text
// that is no IPv6 address is its own group.
std::string clientGroup(std::string_view address);

}  // namespace velmo
