// The Range header of a request ("bytes=0-99,200-") and the multipart/byteranges framing of an
// answer that carries several ranges.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmo {

struct ByteRange {
    std::uint64_t start = 0;
    std::uint64_t length = 0;  // never 0 in a parse result
};

enum class RangeParseStatus {
    Ok,         // `ranges` holds the wanted ranges in request order (empty: no header)
    Invalid,    // malformed header: answer 416 "invalid range"
    NoOverlap,  // every range starts at or after the end: answer 416 "failed to overlap"
};

struct ParsedRanges {
    RangeParseStatus status = RangeParseStatus::Ok;
    std::vector<ByteRange> ranges;
};

// Reads a Range header value against a content of `size` bytes. "bytes=" is required; each
// comma-separated part is "a-b" (b clipped to the end), "a-" or "-n" (the last n bytes). A part
// that starts at or after the end, or asks for the last 0 bytes, is skipped. Ranges are neither
// sorted nor merged. An empty header gives Ok with no ranges.
ParsedRanges parseByteRanges(std::string_view header, std::uint64_t size);

// The sum of the ranges' lengths.
std::uint64_t totalLength(std::span<const ByteRange> ranges);

// "bytes 0-99/1234", the Content-Range value of one range.
std::string contentRangeValue(const ByteRange& range, std::uint64_t size);

// The literal texts of a multipart/byteranges body: heads[i] goes before the bytes of range i,
// closing after the last range. Each part carries its Content-Range and `contentType`.
struct MultipartFrame {
    std::vector<std::string> heads;
    std::string closing;
};
MultipartFrame multipartFrame(std::span<const ByteRange> ranges, std::string_view contentType,
                              std::uint64_t size, std::string_view boundary);

// A fresh boundary of 60 random hexadecimal digits.
std::string randomBoundary();

}  // namespace velmo
