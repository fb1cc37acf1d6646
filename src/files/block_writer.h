// Writing a response whose body is read in blocks (a file, or parts of one), so that no answer
// holds more than one block in memory however large the file.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "http/http_stream.h"

namespace velmo {

// Copies up to out.size() body bytes from `position` into `out`; the count copied, 0 when the
// source cannot give more (it shrank or failed).
using BodyBlockRead = std::function<std::size_t(std::uint64_t position, std::span<char> out)>;

// Writes `head`, then `length` bytes of body from `read`, in blocks of at most 64 KiB; the head
// goes out with the first block, so a small body takes one write. Returns whether all was written;
// false when a write failed or `read` gave out before `length` (the length the head promised
// cannot be kept, so the caller closes the connection).
boost::asio::awaitable<bool> writeHeadAndBlocks(HttpStream& stream, std::string_view head,
                                                std::uint64_t length, const BodyBlockRead& read);

}  // namespace velmo
