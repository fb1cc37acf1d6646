/*
 * Turns an Authorization value into a user name and password by trimming blanks, matching the
 * scheme, decoding the base64 and splitting the text, giving nullopt at the first step that fails.
 */
#include "access/basic_credentials.h"

#include <algorithm>

#include "common/ascii.h"
#include "common/base64.h"

namespace velmo {
namespace {

constexpr std::string_view kScheme = "Basic";
constexpr std::string_view kBlanks = " \t";

}  // namespace

std::optional<BasicCredentials> parseBasicCredentials(std::string_view value) {
    const std::size_t first = value.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return std::nullopt;
    value = value.substr(first, value.find_last_not_of(kBlanks) - first + 1);

    // The size test comes first so that the character after the scheme exists when it is read.
    if (value.size() <= kScheme.size() ||
        !equalsIgnoringCase(value.substr(0, kScheme.size()), kScheme) ||
        value[kScheme.size()] != ' ') {
        return std::nullopt;
    }
    value.remove_prefix(kScheme.size());
    // Finds a character, because the trimmed value does not end in a blank.
    value.remove_prefix(value.find_first_not_of(' '));

    const auto decoded = base64Decode(value);
    if (!decoded) return std::nullopt;
    const std::string text(decoded->begin(), decoded->end());
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos || std::any_of(text.begin(), text.end(), isAsciiControl)) {
        return std::nullopt;
    }
    return BasicCredentials{text.substr(0, colon), text.substr(colon + 1)};
}

}  // namespace velmo
