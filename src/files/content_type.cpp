/*
 * Finds a content type either from a file name or from leading bytes, keeping no state. Both
 * lookups return views of string literals, so a result stays valid after the argument is gone.
 * Sniffing tries HTML openers, then XML, then the signature table, and only then looks for binary
 * bytes; the first match wins, so the order of these steps and of the table's rows is part of the
 * behaviour.
 */
#include "files/content_type.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

namespace velmo {
namespace {

// Extensions are stored with their dot and in lower case, because the lookup lowers the name's
// extension before comparing; an entry with a capital letter would never match.
struct ExtensionType {
    std::string_view extension;
    std::string_view type;
};

// The count is written by hand and must grow with the rows: too many rows do not compile. A spare
// empty row would do no harm here, since a looked-up extension always holds at least its dot.
constexpr std::array<ExtensionType, 21> kExtensionTypes = {{
    {".avif", "image/avif"},
    {".css", "text/css; charset=utf-8"},
    {".gif", "image/gif"},
    {".htm", "text/html; charset=utf-8"},
    {".html", "text/html; charset=utf-8"},
    {".ico", "image/x-icon"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".js", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".pdf", "application/pdf"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".txt", "text/plain; charset=utf-8"},
    {".wasm", "application/wasm"},
    {".webp", "image/webp"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".xml", "text/xml; charset=utf-8"},
}};

constexpr std::string_view kHtml = "text/html; charset=utf-8";
constexpr std::string_view kPlainText = "text/plain; charset=utf-8";

// These bytes are all outside isBinaryByte's set, so skipping them in front of a text cannot hide
// a binary byte.
bool isSniffBlank(unsigned char c) {
    return c == '\t' || c == '\n' || c == '\x0c' || c == '\r' || c == ' ';
}

// An HTML tag opener: matched after leading blanks, letters without regard to case, and it must
// be followed by a blank or '>'.
constexpr std::array<std::string_view, 17> kHtmlOpeners = {"<!DOCTYPE HTML",
                                                           "<HTML",
                                                           "<HEAD",
                                                           "<SCRIPT",
                                                           "<IFRAME",
                                                           "<H1",
                                                           "<DIV",
                                                           "<FONT",
                                                           "<TABLE",
                                                           "<A",
                                                           "<STYLE",
                                                           "<TITLE",
                                                           "<B",
                                                           "<BODY",
                                                           "<BR",
                                                           "<P",
                                                           "<!--"};

bool matchesHtmlOpener(std::string_view data, std::string_view opener) {
    // The extra byte is the terminator that must follow the opener, so data ending right after
    // "<html" does not match.
    if (data.size() < opener.size() + 1) return false;
    for (size_t i = 0; i < opener.size(); ++i) {
        auto byte = static_cast<unsigned char>(data[i]);
        // Clearing bit 0x20 turns 'b' (0x62) into 'B' (0x42). It is done only where the opener has
        // a letter, so '<', '!', the digit in "<H1" and the space in the doctype must match
        // exactly.
        if (opener[i] >= 'A' && opener[i] <= 'Z') byte &= 0xDF;
        if (byte != static_cast<unsigned char>(opener[i])) return false;
    }
    const char next = data[opener.size()];
    // Only a space counts as the blank here, not a tab or line break. The terminator also keeps
    // "<br>" from matching "<B": it goes on to the "<BR" entry.
    return next == ' ' || next == '>';
}

// A signature compared byte by byte after masking the data: (data[i] & mask[i]) == pattern[i].
struct MaskedSignature {
    // Must be at least as long as `pattern`, since matchesMasked reads one mask byte for each
    // pattern byte.
    std::string_view mask;
    // Must be zero wherever the mask is zero, or the row can never match. An empty pattern would
    // match all data, so the table's count must not exceed its rows.
    std::string_view pattern;
    std::string_view type;
};

bool matchesMasked(std::string_view data, const MaskedSignature& sig) {
    if (data.size() < sig.pattern.size()) return false;
    for (size_t i = 0; i < sig.pattern.size(); ++i) {
        // Data, mask and pattern are all plain char and widen to int alike, so bytes above 0x7F
        // compare correctly whether char is signed or not.
        if ((data[i] & sig.mask[i]) != sig.pattern[i]) return false;
    }
    return true;
}

using namespace std::string_view_literals;

// PDF and PostScript, byte order marks, then image, audio and video, font and archive magic
// numbers, in the order the sniffing rules require. A mask of all 0xFF is a plain prefix. "\0" is
// a zero byte where a hex escape would swallow the letter after it.
const std::array<MaskedSignature, 32> kBinarySignatures = {{
    {"\xFF\xFF\xFF\xFF\xFF"sv, "%PDF-"sv, "application/pdf"},
    {"\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "%!PS-Adobe-"sv, "application/postscript"},
    {"\xFF\xFF\x00\x00"sv, "\xFE\xFF\x00\x00"sv, "text/plain; charset=utf-16be"},
    {"\xFF\xFF\x00\x00"sv, "\xFF\xFE\x00\x00"sv, "text/plain; charset=utf-16le"},
    {"\xFF\xFF\xFF\x00"sv, "\xEF\xBB\xBF\x00"sv, "text/plain; charset=utf-8"},
    {"\xFF\xFF\xFF\xFF"sv, "\x00\x00\x01\x00"sv, "image/x-icon"},
    {"\xFF\xFF\xFF\xFF"sv, "\x00\x00\x02\x00"sv, "image/x-icon"},
    {"\xFF\xFF"sv, "BM"sv, "image/bmp"},
    {"\xFF\xFF\xFF\xFF\xFF\xFF"sv, "GIF87a"sv, "image/gif"},
    {"\xFF\xFF\xFF\xFF\xFF\xFF"sv, "GIF89a"sv, "image/gif"},
    {"\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv, "RIFF\x00\x00\x00\x00WEBPVP"sv,
     "image/webp"},
    {"\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "\x89PNG\x0D\x0A\x1A\x0A"sv, "image/png"},
    {"\xFF\xFF\xFF"sv, "\xFF\xD8\xFF"sv, "image/jpeg"},
    {"\xFF\xFF\xFF\xFF"sv, ".snd"sv, "audio/basic"},
    {"\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "FORM\0\0\0\0AIFF"sv, "audio/aiff"},
    {"\xFF\xFF\xFF"sv, "ID3"sv, "audio/mpeg"},
    {"\xFF\xFF\xFF\xFF\xFF"sv, "OggS\x00"sv, "application/ogg"},
    {"\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "MThd\x00\x00\x00\x06"sv, "audio/midi"},
    {"\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "RIFF\0\0\0\0AVI "sv, "video/avi"},
    {"\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "RIFF\x00\x00\x00\x00WAVE"sv,
     "audio/wave"},
    // video/mp4 is checked just before video/webm, see matchesMp4().
    {"\xFF\xFF\xFF\xFF"sv, "\x1A\x45\xDF\xA3"sv, "video/webm"},
    {"\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
     "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xFF\xFF"sv,
     "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
     "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00LP"sv,
     "application/vnd.ms-fontobject"},
    {"\xFF\xFF\xFF\xFF"sv, "\x00\x01\x00\x00"sv, "font/ttf"},
    {"\xFF\xFF\xFF\xFF"sv, "OTTO"sv, "font/otf"},
    {"\xFF\xFF\xFF\xFF"sv, "ttcf"sv, "font/collection"},
    {"\xFF\xFF\xFF\xFF"sv, "wOFF"sv, "font/woff"},
    {"\xFF\xFF\xFF\xFF"sv, "wOF2"sv, "font/woff2"},
    {"\xFF\xFF\xFF"sv, "\x1F\x8B\x08"sv, "application/x-gzip"},
    {"\xFF\xFF\xFF\xFF"sv, "PK\x03\x04"sv, "application/zip"},
    {"\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "Rar!\x1A\x07\x00"sv, "application/x-rar-compressed"},
    {"\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "Rar!\x1A\x07\x01\x00"sv,
     "application/x-rar-compressed"},
    {"\xFF\xFF\xFF\xFF"sv, "\0asm"sv, "application/wasm"},
}};

// An ISO media file whose "ftyp" box names an "mp4" brand.
bool matchesMp4(std::string_view data) {
    // Twelve bytes hold the box size, "ftyp" and the major brand, the least needed for a match.
    if (data.size() < 12) return false;
    const auto byteAt = [&](size_t i) {
        // Going through unsigned char keeps a byte above 0x7F from being sign-extended and
        // spoiling the size put together below.
        return static_cast<std::uint32_t>(static_cast<unsigned char>(data[i]));
    };
    const std::uint32_t boxSize = byteAt(0) << 24 | byteAt(1) << 16 | byteAt(2) << 8 | byteAt(3);
    // The whole box must lie within the data, which the caller has already cut to kSniffLength.
    // This also keeps every substr in the loop within range.
    if (data.size() < boxSize || boxSize % 4 != 0) return false;
    if (data.substr(4, 4) != "ftyp") return false;
    // The major brand is at 8 and the compatible brands start at 16, four bytes each. A box size
    // of 24 checks offsets 8, 16 and 20; a size of 8 or less checks none and gives false.
    for (size_t start = 8; start < boxSize; start += 4) {
        if (start == 12) continue;  // the major brand's version number
        if (data.substr(start, 3) == "mp4") return true;
    }
    return false;
}

// Tab, line feed, form feed, carriage return and escape (0x1B) are left out, as are all bytes from
// 0x20 up, so UTF-8 and other 8-bit text does not count as binary.
bool isBinaryByte(unsigned char c) {
    return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
}

}  // namespace

std::string_view contentTypeByExtension(std::string_view fileName) {
    const size_t dot = fileName.rfind('.');
    if (dot == std::string_view::npos) return {};
    // A slash after the last dot means the dot belongs to a folder: "/a.css/readme" has no
    // extension.
    if (fileName.find('/', dot) != std::string_view::npos) return {};
    std::string extension(fileName.substr(dot));
    // Only ASCII letters are lowered, so the result does not depend on the process locale.
    std::transform(extension.begin(), extension.end(), extension.begin(), [](char c) {
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
    });
    for (const auto& entry : kExtensionTypes) {
        if (entry.extension == extension) return entry.type;
    }
    return {};
}

std::string_view detectContentType(std::string_view data) {
    data = data.substr(0, std::min(data.size(), kSniffLength));
    size_t firstNonBlank = 0;
    while (firstNonBlank < data.size() &&
           isSniffBlank(static_cast<unsigned char>(data[firstNonBlank]))) {
        ++firstNonBlank;
    }
    // Only the HTML, XML and binary-byte checks use this trimmed view; signatures are compared
    // with `data`, because their offsets count from the first byte of the file.
    const std::string_view text = data.substr(firstNonBlank);

    for (const auto opener : kHtmlOpeners) {
        if (matchesHtmlOpener(text, opener)) return kHtml;
    }
    if (text.starts_with("<?xml")) return "text/xml; charset=utf-8";
    // Runs before the binary scan, so UTF-16 text with a byte order mark is recognised although
    // its zero bytes would otherwise make it application/octet-stream.
    for (const auto& sig : kBinarySignatures) {
        // The type string only marks the place in the order where MP4 is tried. Renaming or
        // removing the video/webm row would end MP4 detection too.
        if (sig.type == "video/webm" && matchesMp4(data)) return "video/mp4";
        if (matchesMasked(data, sig)) return sig.type;
    }
    for (const char c : text) {
        if (isBinaryByte(static_cast<unsigned char>(c))) return "application/octet-stream";
    }
    return kPlainText;
}

}  // namespace velmo
