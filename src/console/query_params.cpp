/*
 * Reads a console session's target and terminal size from its query text. Both public functions
 * let parseQuery() split the query into pairs and then search these in order. A missing target
 * comes back as empty text, a missing or malformed size as nullopt.
 */
#include "console/query_params.h"

#include <array>
#include <optional>

namespace velmo {
namespace {

// The first value of `name`, or the empty text when the name is not given.
std::string_view firstValue(const std::vector<std::pair<std::string, std::string>>& pairs,
                            std::string_view name) {
    for (const auto& [key, value] : pairs) {
        // The view points into `pairs` and is valid only while that vector lives, so
        // firstNonEmpty() returns a copy.
        if (key == name) return value;
    }
    return {};
}

std::string firstNonEmpty(const std::vector<std::pair<std::string, std::string>>& pairs,
                          const std::array<std::string_view, 3>& names) {
    // The pairs ip="", ip="a", IP="b" give "b": the second ip is never looked at.
    for (const std::string_view name : names) {
        if (const std::string_view value = firstValue(pairs, name); !value.empty()) {
            return std::string(value);
        }
    }
    return {};
}

}  // namespace

ConsoleTarget chooseConsoleTarget(std::string_view query) {
    const auto pairs = parseQuery(query);
    return ConsoleTarget{.address = firstNonEmpty(pairs, {"ip", "IP", "Ip"}),
                         .mac = firstNonEmpty(pairs, {"cam5", "CAM5", "Cam5"})};
}

namespace {

// `text` as a number from 1 to kMaxTerminalSide; nullopt when it is anything else.
std::optional<unsigned> terminalSide(std::string_view text) {
    // Four digits keep the value at 9999 or less, so it cannot overflow. Leading zeros count:
    // "0080" is 80, "00080" is refused.
    if (text.empty() || text.size() > 4) return std::nullopt;
    unsigned value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value < 1 || value > kMaxTerminalSide) return std::nullopt;
    return value;
}

std::optional<unsigned> firstSide(const std::vector<std::pair<std::string, std::string>>& pairs,
                                  std::string_view name) {
    for (const auto& [key, value] : pairs) {
        // A bad first value is final, even when a later pair of the same name is good.
        if (key == name) return terminalSide(value);
    }
    return std::nullopt;
}

}  // namespace

std::optional<TerminalSize> reportedTerminalSize(std::string_view query) {
    const auto pairs = parseQuery(query);
    const auto cols = firstSide(pairs, "cols");
    const auto rows = firstSide(pairs, "rows");
    if (!cols || !rows) return std::nullopt;
    return TerminalSize{*cols, *rows};
}

}  // namespace velmo
