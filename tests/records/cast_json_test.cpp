// The records' JSON reader: what a record's lines hold is read exactly, and whatever is not one
// well-formed JSON value (damaged, hostile, or cut by a crash) is refused, never guessed.
#include "records/cast_json.h"

#include <gtest/gtest.h>

#include <string>

namespace velmo {
namespace {

TEST(CastJson, ReadsTheShapesRecordsHold) {
    const auto header =
        parseJsonLine(R"({"version": 2, "width": 132, "height": 43, "timestamp": 1797428701, )"
                      R"("title": "192.0.2.10 from fd00::5 by al\"ice\\", "env": {"TERM": null}})");
    ASSERT_TRUE(header);
    ASSERT_TRUE(header->member("width"));
    EXPECT_EQ(header->member("width")->number, 132);
    EXPECT_EQ(header->member("title")->text, "192.0.2.10 from fd00::5 by al\"ice\\");
    EXPECT_EQ(header->member("env")->member("TERM")->kind, JsonValue::Kind::null);
    EXPECT_EQ(header->member("missing"), nullptr);

    const auto event =
        parseJsonLine("[12.000005, \"o\", \"\\r\\nK1 \\u001b[1m\\u00e9\\ud83d\\ude00\"]\n");
    ASSERT_TRUE(event);
    ASSERT_EQ(event->items.size(), 3u);
    EXPECT_DOUBLE_EQ(event->items[0].number, 12.000005);
    EXPECT_EQ(event->items[2].text, "\r\nK1 \x1b[1m\u00e9\U0001F600");
}

TEST(CastJson, RefusesWhatIsNotOneWellFormedValue) {
    const std::string refused[] = {
        "",
        "   ",
        "[1, \"o\", \"cut short",      // a line a crash cut
        "[1, \"o\", \"x\"] trailing",  // more than one value
        "[1, \"o\", \"x\"],",
        "{\"a\": 1,}",
        "[1,]",
        "{'a': 1}",
        "[01]",
        "[1.]",
        "[.5]",
        "[1e]",
        "[-]",
        "[1e999]",    // no infinity
        "[0e10000]",  // an exponent no record needs
        "[" + std::string(65, '1') + "]",
        "[NaN]",
        "[\"\\x41\"]",  // not a JSON escape
        "[\"\\u12\"]",
        "[\"\\ud83d\"]",  // a lone high surrogate
        "[\"\\ude00\"]",  // a lone low surrogate
        "[\"\\ud83d\\u0041\"]",
        "[\"tab\there\"]",                  // a raw control character
        std::string("[\"\xff\"]"),          // not UTF-8
        std::string("[\"\xc0\xaf\"]"),      // an overlong form
        std::string("[\"\xed\xa0\x80\"]"),  // a surrogate in UTF-8
        std::string("[\"\xe2\x82\"]"),      // a character cut short
        std::string("[1, \"o\", \"x\"]\0", 15),
        "tru",
        "nul",
        std::string(kMaxJsonDepth + 1, '[') + std::string(kMaxJsonDepth + 1, ']'),
        std::string(100000, '['),  // deep nesting costs no stack
    };
    for (const std::string& line : refused) {
        SCOPED_TRACE(line.substr(0, 40));
        EXPECT_FALSE(parseJsonLine(line));
    }
    EXPECT_TRUE(parseJsonLine(std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']')));
    EXPECT_TRUE(parseJsonLine("[true, false, null, -0.5e+2, \"\\/\"]"));
}

}  // namespace
}  // namespace velmo
