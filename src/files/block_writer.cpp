/*
 * Sends a head and a body of known length through one reused block: each turn reads at the current
 * position, writes what was read and advances by that count. The first read of 0 or failed write
 * ends it.
 */
#include "files/block_writer.h"

#include <algorithm>
#include <array>
#include <boost/asio.hpp>
#include <vector>

#include "http/write_all.h"

namespace velmo {
namespace asio = boost::asio;

namespace {

constexpr std::size_t kBlockSize = 64 * 1024;

}  // namespace

asio::awaitable<bool> writeHeadAndBlocks(HttpStream& stream, std::string_view head,
                                         std::uint64_t length, const BodyBlockRead& read) {
    if (length == 0) co_return !co_await writeAll(stream, asio::buffer(head));
    std::vector<char> block(static_cast<std::size_t>(std::min<std::uint64_t>(length, kBlockSize)));
    std::uint64_t position = 0;
    bool first = true;
    while (position < length) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(length - position, block.size()));
        const std::size_t n = read(position, std::span<char>(block.data(), want));
        // On the first turn this leaves even the head unsent.
        if (n == 0) co_return false;
        const std::array<asio::const_buffer, 2> buffers{
            asio::buffer(head.data(), first ? head.size() : 0), asio::buffer(block.data(), n)};
        // writeAll's result is truthy on failure. After the first turn the head's buffer has
        // length zero, so the head goes out once.
        if (co_await writeAll(stream, buffers)) co_return false;
        position += n;
        first = false;
    }
    co_return true;
}

}  // namespace velmo
