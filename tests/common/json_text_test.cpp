/*
 * Runs jsonString over a table of valid, control and malformed input and compares the complete
 * JSON literal, surrounding quotes included.
 */
#include "common/json_text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace velmo {
namespace {

using namespace std::string_view_literals;

TEST(JsonString, EscapesWhatJsonRequiresAndReplacesWhatIsNotUtf8) {
    struct Case {
        const char* name;
        std::string_view text;
        std::string_view json;
    };
    // A lead byte and the continuation bytes that fit it are replaced as one: F0 9F 98 before "a"
    // gives a single U+FFFD. In ED A0 80, A0 may not follow ED, so each of the three bytes gets
    // its own. The character that cuts a sequence short is kept and still escaped if it is a
    // quote. Some literals are split because a hex escape takes every hex digit after it: "\xBFb"
    // would be one escape.
    const Case cases[] = {
        {"plain", "K1000010", R"("K1000010")"},
        {"empty", "", R"("")"},
        {"quote and backslash", R"(a"b\c)", R"("a\"b\\c")"},
        {"slash and DEL stay", "a/b\x7F", "\"a/b\x7F\""},
        {"short escapes", "\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {"other controls", "\x01\x1B\x1F"sv, R"("\u0001\u001b\u001f")"},
        {"NUL", "a\0b"sv, R"("a\u0000b")"},
        {"valid UTF-8 as it is", "\xC3\xA4 \xE2\x82\xAC \xF0\x9F\x98\x80",
         "\"\xC3\xA4 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
        {"highest code point", "\xF4\x8F\xBF\xBF", "\"\xF4\x8F\xBF\xBF\""},
        // One U+FFFD per maximal invalid subpart.
        {"stray continuation bytes",
         "a\x80\xBF"
         "b",
         "\"a\xEF\xBF\xBD\xEF\xBF\xBD"
         "b\""},
        {"Latin-1 byte", "K1-\xE9t\xE9", "\"K1-\xEF\xBF\xBDt\xEF\xBF\xBD\""},
        {"overlong", "\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"surrogate", "\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"above U+10FFFF", "\xF4\x90\x80\x80",
         "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"cut short by the end", "x\xE2\x82", "\"x\xEF\xBF\xBD\""},
        {"cut short by ASCII",
         "\xF0\x9F\x98"
         "a",
         "\"\xEF\xBF\xBD"
         "a\""},
        {"cut short by a quote", "\xE2\"", "\"\xEF\xBF\xBD\\\"\""},
        {"never a lead byte", "\xFF\xFE", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(jsonString(c.text), c.json);
    }
}

}  // namespace
}  // namespace velmo
