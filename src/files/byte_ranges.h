// The Range header of a request ("bytes=0-99,200-") and the multipart/byteranges framing of an
// answer that carries several ranges.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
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

// The most ranges one answer carries; a request for more is answered with the whole content.
inline constexpr std::size_t kMaxRanges = 100;

struct ParsedRanges {
    RangeParseStatus status = RangeParseStatus::Ok;
    std::vector<ByteRange> ranges;  // never more than kMaxRanges + 1
};

// Reads a Range header value against a content of `size` bytes. "bytes=" is required; each
// comma-separated part is "a-b" (b clipped to the end), "a-" or "-n" (the last n bytes). A part
// that starts at or after the end, or asks for the last 0 bytes, is skipped. Ranges are neither
// sorted nor merged. An empty header gives Ok with no ranges. The whole header is checked, but
// only the first kMaxRanges + 1 ranges are kept: enough to tell that there are too many, while a
// header of thousands of parts costs no more memory than one of a hundred.
ParsedRanges parseByteRanges(std::string_view header, std::uint64_t size);

// The sum of the ranges' lengths.
std::uint64_t totalLength(std::span<const ByteRange> ranges);

// "bytes 0-99/1234", the Content-Range value of one range.
std::string contentRangeValue(const ByteRange& range, std::uint64_t size);

// A multipart/byteranges body: for each range a head (delimiter line, Content-Range,
// Content-Type, blank line) and the range's bytes, then the closing delimiter. It keeps the
// ranges and where each head starts, nothing more: a head's text is made when its section is
// asked for, so the memory a body holds grows with the count of its ranges only, never with the
// framing it sends.
class MultipartBody {
  public:
    MultipartBody(std::span<const ByteRange> ranges, std::string_view contentType,
                  std::uint64_t size, std::string_view boundary);

    // The body's length in bytes, framing included.
    std::uint64_t length() const { return length_; }
    const std::string& boundary() const { return boundary_; }

    // One stretch of the body: framing text, or the content bytes of one range.
    struct Section {
        std::uint64_t start = 0;         // the position of its first byte in the body
        std::string text;                // the framing, when `range` is empty
        std::optional<ByteRange> range;  // the content bytes it stands for
        std::uint64_t length() const { return range ? range->length : text.size(); }
    };
    // The section that holds body byte `position`, which must be below length().
    Section sectionAt(std::uint64_t position) const;

  private:
    std::string head(std::size_t index) const;
    std::string closing() const;

    std::vector<ByteRange> ranges_;
    std::string contentType_;
    std::uint64_t size_ = 0;
    std::string boundary_;
    // Body position of head i, and last of all that of the closing delimiter.
    std::vector<std::uint64_t> headStarts_;
    std::uint64_t length_ = 0;
};

// A fresh boundary of 60 random hexadecimal digits.
std::string randomBoundary();

}  // namespace velmo
