/*
 * Turns the target of a request into a decoded path and a raw query, with separate helpers that
 * normalise a path or take its last element. parseRequestTarget refuses control bytes, cuts at the
 * first '?', reduces an absolute form to its path and only then decodes. It leaves dot segments in
 * place; resolving them is a separate call to cleanPath. The functions share no state.
 */
#include "http/url_path.h"

#include <vector>

#include "common/percent_decoding.h"

namespace velmo {
namespace {

bool isControl(char c) {
    // Where char is signed, a byte from 0x80 up would be negative and count as below 0x20 without
    // this cast.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
}

bool isSchemeChar(char c, bool first) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (first) return letter;
    return letter || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// The path part of an absolute-form target ("scheme://authority/path"), or nullopt when the
// text is not of that form.
std::optional<std::string_view> pathOfAbsoluteForm(std::string_view target) {
    const size_t colon = target.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    for (size_t i = 0; i < colon; ++i) {
        if (!isSchemeChar(target[i], i == 0)) return std::nullopt;
    }
    std::string_view rest = target.substr(colon + 1);
    if (!rest.starts_with("//")) return std::nullopt;
    rest.remove_prefix(2);
    const size_t slash = rest.find('/');
    // With no slash after the authority the path is empty, which still counts as absolute form,
    // unlike nullopt.
    return slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
}

}  // namespace

std::optional<RequestTarget> parseRequestTarget(std::string_view target) {
    for (const char c : target) {
        if (isControl(c)) return std::nullopt;
    }
    RequestTarget result;
    const size_t question = target.find('?');
    // Cutting before decoding keeps an escaped "%3F" in the path.
    std::string_view rawPath = target.substr(0, question);
    if (question != std::string_view::npos) result.rawQuery = target.substr(question + 1);

    if (target == "*") {
        result.path = "*";
        return result;
    }
    if (!rawPath.starts_with('/')) {
        const auto absolutePath = pathOfAbsoluteForm(rawPath);
        if (!absolutePath) return std::nullopt;
        rawPath = *absolutePath;
    }
    auto decoded = decodePath(rawPath);
    if (!decoded) return std::nullopt;
    result.path = std::move(*decoded);
    return result;
}

std::optional<std::string> decodePath(std::string_view raw) {
    return percentDecode(raw, false);
}

std::string cleanPath(std::string_view path) {
    std::vector<std::string_view> segments;
    size_t pos = 0;
    // The last segment sets pos to size + 1, which ends the loop.
    while (pos <= path.size()) {
        size_t end = path.find('/', pos);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view segment = path.substr(pos, end - pos);
        pos = end + 1;
        if (segment.empty() || segment == ".") continue;
        if (segment == "..") {
            // At the root ".." is dropped: "/../a/./b/../c" gives "/a/c".
            if (!segments.empty()) segments.pop_back();
            continue;
        }
        segments.push_back(segment);
    }
    if (segments.empty()) return "/";
    std::string cleaned;
    // One byte more than the input covers the slash a relative path gains: "a/b" becomes "/a/b".
    cleaned.reserve(path.size() + 1);
    for (const auto segment : segments) {
        cleaned.push_back('/');
        cleaned.append(segment);
    }
    return cleaned;
}

std::string_view pathBase(std::string_view path) {
    if (path.empty()) return ".";
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    if (path.empty()) return "/";
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace velmo
