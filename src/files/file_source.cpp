/*
 * Copies bytes out of files held in memory, and defines the interfaces' virtual destructors.
 */
#include "files/file_source.h"

#include <algorithm>
#include <cstring>

namespace velmo {

FileReader::~FileReader() = default;

FileSource::~FileSource() = default;

std::size_t MemoryReader::readAt(std::uint64_t offset, std::span<char> out) {
    if (offset >= data_.size()) return 0;
    // The check above keeps this subtraction from wrapping: 10 bytes held, offset 8 and room for 4
    // give 2.
    const auto count = std::min<std::uint64_t>(out.size(), data_.size() - offset);
    std::memcpy(out.data(), data_.data() + offset, static_cast<std::size_t>(count));
    return static_cast<std::size_t>(count);
}

}  // namespace velmo
