#include "console/query_params.h"

#include <array>
#include <optional>

namespace velmo {
namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes one query component; nullopt when an escape is malformed.
std::optional<std::string> unescapeComponent(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out.push_back(' ');
        } else if (c != '%') {
            out.push_back(c);
        } else {
            if (i + 2 >= text.size()) return std::nullopt;
            const int high = hexValue(text[i + 1]);
            const int low = hexValue(text[i + 2]);
            if (high < 0 || low < 0) return std::nullopt;
            out.push_back(static_cast<char>(high * 16 + low));
            i += 2;
        }
    }
    return out;
}

// The first value of `name`, or the empty text when the name is not given.
std::string_view firstValue(const std::vector<std::pair<std::string, std::string>>& pairs,
                            std::string_view name) {
    for (const auto& [key, value] : pairs) {
        if (key == name) return value;
    }
    return {};
}

std::string firstNonEmpty(const std::vector<std::pair<std::string, std::string>>& pairs,
                          const std::array<std::string_view, 3>& names) {
    for (const std::string_view name : names) {
        if (const std::string_view value = firstValue(pairs, name); !value.empty()) {
            return std::string(value);
        }
    }
    return {};
}

}  // namespace

std::vector<std::pair<std::string, std::string>> parseQuery(std::string_view query) {
    std::vector<std::pair<std::string, std::string>> pairs;
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (pair.empty() || pair.find(';') != std::string_view::npos) continue;

        const std::size_t eq = pair.find('=');
        const std::string_view rawKey = pair.substr(0, eq);
        const std::string_view rawValue =
            eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
        auto key = unescapeComponent(rawKey);
        auto value = unescapeComponent(rawValue);
        if (!key || !value) continue;
        pairs.emplace_back(std::move(*key), std::move(*value));
    }
    return pairs;
}

ConsoleTarget chooseConsoleTarget(std::string_view query) {
    const auto pairs = parseQuery(query);
    return ConsoleTarget{.address = firstNonEmpty(pairs, {"ip", "IP", "Ip"}),
                         .mac = firstNonEmpty(pairs, {"cam5", "CAM5", "Cam5"})};
}

}  // namespace velmo
