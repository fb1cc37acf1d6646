/*
 * Turns a Range header into start/length pairs and lays out the body that answers several of them.
 * MultipartBody renders each head once to measure it and keeps only the resulting positions;
 * sectionAt then finds the stretch covering a position by binary search and renders its text
 * again. This works because head() and closing() depend only on members that stay fixed after
 * construction, so a text rendered later has the length that was measured.
 */
#include "files/byte_ranges.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <random>

namespace velmo {
namespace {

std::string_view trimBlanks(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// A decimal number that fits a signed 64-bit value, with an optional sign as clients sometimes
// send ("+5"). nullopt for anything else.
std::optional<std::int64_t> parseInt64(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > kMax + (negative ? 1 : 0)) return std::nullopt;
    }
    // The smallest 64-bit value has no positive counterpart, so it is returned directly instead of
    // being negated.
    if (negative)
        return value == kMax + 1 ? std::numeric_limits<std::int64_t>::min()
                                 : -static_cast<std::int64_t>(value);
    return static_cast<std::int64_t>(value);
}

}  // namespace

ParsedRanges parseByteRanges(std::string_view header, std::uint64_t size) {
    ParsedRanges result;
    if (header.empty()) return result;
    constexpr std::string_view kPrefix = "bytes=";
    if (!header.starts_with(kPrefix)) return {RangeParseStatus::Invalid, {}};
    header.remove_prefix(kPrefix.size());

    bool skippedAny = false;
    while (true) {
        const size_t comma = header.find(',');
        // With no comma left, substr(0, npos) is the whole remainder, and the loop ends after
        // handling it.
        const std::string_view part = trimBlanks(header.substr(0, comma));
        // Empty parts are passed over without counting as skipped, so "bytes=" or "bytes=," ends
        // as Ok with no ranges, just like a missing header.
        if (!part.empty()) {
            const size_t dash = part.find('-');
            if (dash == std::string_view::npos) return {RangeParseStatus::Invalid, {}};
            const std::string_view first = trimBlanks(part.substr(0, dash));
            const std::string_view last = trimBlanks(part.substr(dash + 1));
            ByteRange range;
            if (first.empty()) {
                // "-n": the last n bytes.
                if (last.empty() || last.front() == '-') return {RangeParseStatus::Invalid, {}};
                const auto count = parseInt64(last);
                if (!count || *count < 0) return {RangeParseStatus::Invalid, {}};
                // With size 1000, "-5" gives start 995 and length 5, while "-2000" is cut to the
                // whole content, start 0 and length 1000. An empty content gives length 0, which
                // is skipped below.
                range.length = std::min(static_cast<std::uint64_t>(*count), size);
                range.start = size - range.length;
            } else {
                const auto start = parseInt64(first);
                if (!start || *start < 0) return {RangeParseStatus::Invalid, {}};
                range.start = static_cast<std::uint64_t>(*start);
                if (range.start >= size) {
                    // Starts after the end: skipped without looking at its end.
                } else if (last.empty()) {
                    range.length = size - range.start;
                } else {
                    const auto end = parseInt64(last);
                    if (!end || *end < *start) return {RangeParseStatus::Invalid, {}};
                    // `start` is below `size` here, so `size` is at least 1 and size - 1 cannot
                    // wrap. The end is inclusive: with size 1000, "990-2000" is clipped to 999 and
                    // has length 10.
                    const auto clipped = std::min(static_cast<std::uint64_t>(*end), size - 1);
                    range.length = clipped - range.start + 1;
                }
            }
            if (range.length == 0) {
                skippedAny = true;
            } else if (result.ranges.size() <= kMaxRanges) {
                result.ranges.push_back(range);
            }
        }
        if (comma == std::string_view::npos) break;
        header.remove_prefix(comma + 1);
    }
    // One range that overlaps is enough for Ok, even if others were skipped.
    if (skippedAny && result.ranges.empty()) result.status = RangeParseStatus::NoOverlap;
    return result;
}

// Overlapping ranges count each time: "0-99,0-99" sums to 200, so the total can exceed the
// content's size.
std::uint64_t totalLength(std::span<const ByteRange> ranges) {
    std::uint64_t total = 0;
    for (const auto& range : ranges) total += range.length;
    return total;
}

// The last position is inclusive, so `range` needs a length of at least 1; a length of 0 would put
// the end before the start.
std::string contentRangeValue(const ByteRange& range, std::uint64_t size) {
    return "bytes " + std::to_string(range.start) + "-" +
           std::to_string(range.start + range.length - 1) + "/" + std::to_string(size);
}

MultipartBody::MultipartBody(std::span<const ByteRange> ranges, std::string_view contentType,
                             std::uint64_t size, std::string_view boundary)
    : ranges_(ranges.begin(), ranges.end()),
      contentType_(contentType),
      size_(size),
      boundary_(boundary) {
    // Each head is made once here to learn its length, and dropped again.
    headStarts_.reserve(ranges_.size() + 1);
    std::uint64_t position = 0;
    for (std::size_t i = 0; i < ranges_.size(); ++i) {
        headStarts_.push_back(position);
        position += head(i).size() + ranges_[i].length;
    }
    // This extra entry marks the end of the last range's content as well as the start of the
    // closing delimiter, so sectionAt can use headStarts_[i + 1] for every range.
    headStarts_.push_back(position);
    length_ = position + closing().size();
}

MultipartBody::Section MultipartBody::sectionAt(std::uint64_t position) const {
    // headStarts_ begins with 0, so the head at or before `position` always exists.
    const auto next = std::upper_bound(headStarts_.begin(), headStarts_.end(), position);
    // upper_bound finds the first head start beyond `position`, so a position exactly on a head
    // start belongs to that head. With starts {0, 150, 300} and a first range of 60 bytes,
    // position 100 gives index 0 and content start 150 - 60 = 90, so it lies in the content.
    const auto index = static_cast<std::size_t>(next - headStarts_.begin() - 1);
    if (index == ranges_.size()) return {headStarts_.back(), closing(), std::nullopt};
    const ByteRange& range = ranges_[index];
    const std::uint64_t contentStart = headStarts_[index + 1] - range.length;
    // The section is returned from its beginning, so the wanted byte sits at offset position -
    // start within it.
    if (position >= contentStart) return {contentStart, {}, range};
    return {headStarts_[index], head(index), std::nullopt};
}

// The line break before every delimiter but the first ends the preceding content. It is counted in
// the head's length, not the range's.
std::string MultipartBody::head(std::size_t index) const {
    std::string text = index == 0 ? "--" : "\r\n--";
    text += boundary_;
    text += "\r\nContent-Range: " + contentRangeValue(ranges_[index], size_);
    text += "\r\nContent-Type: " + contentType_ + "\r\n\r\n";
    return text;
}

std::string MultipartBody::closing() const {
    return "\r\n--" + boundary_ + "--\r\n";
}

std::string randomBoundary() {
    static constexpr char kHex[] = "0123456789abcdef";
    std::random_device device;
    std::string boundary;
    boundary.reserve(60);
    while (boundary.size() < 60) {
        // Each draw supplies eight digits of four bits, so seven draws give 56 digits and the
        // eighth only its lowest four.
        const unsigned bits = device();
        for (int shift = 0; shift < 32 && boundary.size() < 60; shift += 4) {
            boundary.push_back(kHex[(bits >> shift) & 0xF]);
        }
    }
    return boundary;
}

}  // namespace velmo
