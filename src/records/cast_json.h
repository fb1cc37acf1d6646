// A small, strict JSON reader for the lines of a record file (one value per line). Records in the
// folder may be damaged or written by anyone who could write there, so the reader is bounded and
// never trusts its input: nesting deeper than kMaxJsonDepth, invalid UTF-8 inside strings, lone
// surrogates, bad escapes, trailing text, and numbers longer than 64 characters or with more than
// 4 exponent digits all make it refuse the line rather than guess.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmo {

inline constexpr std::size_t kMaxJsonDepth = 16;

struct JsonValue {
    enum class Kind { null, boolean, number, string, array, object };
    Kind kind = Kind::null;
    bool flag = false;
    double number = 0;
    std::string text;  // a string's decoded UTF-8
    // An array's items; an object's member values, with their names in `names` (same order).
    std::vector<JsonValue> items;
    std::vector<std::string> names;

    // An object's member `name` (the first, if given twice); null when absent or not an object.
    const JsonValue* member(std::string_view name) const;
};

// The one JSON value `line` holds (whitespace around it allowed); nullopt when it holds anything
// else.
std::optional<JsonValue> parseJsonLine(std::string_view line);

}  // namespace velmo
