#include "console/query_params.h"

#include <array>
#include <optional>

#include "common/percent_decoding.h"

namespace velmo {
namespace {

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
        auto key = percentDecode(rawKey, true);
        auto value = percentDecode(rawValue, true);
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
