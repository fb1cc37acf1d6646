/*
 * Both functions go through serialView, so the copy and the comparison drop the same last byte;
 * only serialFromReply allocates.
 */
#include "discovery/serial_reply.h"

#include <algorithm>

namespace velmo {
namespace {

std::optional<std::string_view> serialView(std::span<const char> buffer, std::size_t count) {
    count = std::min(count, buffer.size());
    if (count == 0) return std::nullopt;
    // A one-byte datagram gives an empty serial here, not nullopt, so it equals an empty `serial`.
    return std::string_view(buffer.data(), count - 1);
}

}  // namespace

std::optional<std::string> serialFromReply(std::span<const char> buffer, std::size_t count) {
    const auto serial = serialView(buffer, count);
    if (!serial) return std::nullopt;
    return std::string(*serial);
}

bool replyMatchesSerial(std::span<const char> buffer, std::size_t count, std::string_view serial) {
    const auto received = serialView(buffer, count);
    return received && *received == serial;
}

}  // namespace velmo
