#include "list_page/controller_list_json.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <string_view>

#include "common/json_text.h"
#include "discovery/controller_type.h"

namespace velmo {
namespace {

// The four numbers of a dotted IPv4 text (each 0-255, 1-3 digits), or nullopt for any other text.
std::optional<std::array<unsigned, 4>> dottedNumbers(std::string_view text) {
    std::array<unsigned, 4> numbers{};
    const char* at = text.data();
    const char* const end = text.data() + text.size();
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        if (i > 0) {
            if (at == end || *at != '.') return std::nullopt;
            ++at;
        }
        const auto [next, error] = std::from_chars(at, end, numbers[i]);
        // from_chars skips no blanks and takes no sign here, but it does accept leading zeros: 001
        // passes as 1, while 0001 fails the three-digit test.
        if (error != std::errc() || next == at || next - at > 3 || numbers[i] > 255) {
            return std::nullopt;
        }
        at = next;
    }
    if (at != end) return std::nullopt;
    return numbers;
}

// Dotted IPv4 addresses first, in numeric order; other texts after them, by their bytes.
bool addressBefore(std::string_view a, std::string_view b) {
    const auto numbersA = dottedNumbers(a);
    const auto numbersB = dottedNumbers(b);
    if (numbersA && numbersB) return *numbersA < *numbersB;
    // Exactly one side is dotted here, and the answer is true only when that side is a; this keeps
    // the ordering consistent, as std::sort requires.
    if (numbersA || numbersB) return numbersA.has_value();
    return a < b;
}

std::string controllerObject(std::string_view address, std::string_view serial) {
    const auto known = knownTypeIndex(serial);
    std::string object = "{\"ip\": " + jsonString(address);
    object += ", \"serial\": " + jsonString(serial);
    object += ", \"type\": ";
    // The bare null is the JSON literal, so it must not go through jsonString.
    object += known ? jsonString(kKnownTypeCodes[*known]) : "null";
    object += ", \"console\": ";
    object += isK1(serial) ? "true" : "false";
    object += '}';
    return object;
}

}  // namespace

std::string controllerListJson(std::vector<std::pair<std::string, std::string>> rows) {
    std::sort(rows.begin(), rows.end(),
              [](const auto& a, const auto& b) { return addressBefore(a.first, b.first); });
    std::string json = "[";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Written before every object but the first, so no comma trails.
        if (i > 0) json += ",\n ";
        json += controllerObject(rows[i].first, rows[i].second);
    }
    json += "]\n";
    return json;
}

}  // namespace velmo
