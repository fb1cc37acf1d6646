// Reading serial replies: the controller's serial text followed by one byte that is dropped.
// `buffer` is the scan's receive buffer, `count` the number of bytes of this datagram in it
// (counts beyond the buffer's size are cut to it).
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velmo {

// The serial of a reply: its first count-1 bytes. nullopt for a datagram of zero bytes, which
// carries no serial and is to be ignored.
std::optional<std::string> serialFromReply(std::span<const char> buffer, std::size_t count);

// True when the reply's serial equals `serial` byte for byte; false for a zero-byte datagram.
bool replyMatchesSerial(std::span<const char> buffer, std::size_t count, std::string_view serial);

}  // namespace velmo
