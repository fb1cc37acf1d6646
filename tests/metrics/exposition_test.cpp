/*
 * Checks the functions that write the Prometheus text format: name rules, escaping, label sets,
 * numbers and whole lines. labelText escapes the values and builds the braces; appendSample takes
 * that finished text and adds the name and the value. appendFamilyHead, by contrast, gets the help
 * text raw and escapes it itself.
 */
#include "metrics/exposition.h"

#include <gtest/gtest.h>

#include <limits>

namespace velmo::metrics {
namespace {

TEST(Exposition, NamesFollowTheFormat) {
    struct Case {
        std::string_view name;
        bool metric;
        bool label;
    };
    // Label names are held to a stricter rule than metric names: a leading double underscore is
    // reserved in Prometheus and refused for labels, while a single one is fine.
    const Case cases[] = {
        {"velmo_http_requests_total", true, true},
        {"_private", true, true},
        {"rule:recorded", true, false},  // colons are for recording rules, never for labels
        {"__reserved", true, false},
        {"9lives", false, false},
        {"", false, false},
        {"with-dash", false, false},
        {"with space", false, false},
        {"ünicode", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isMetricName(c.name), c.metric) << c.name;
        EXPECT_EQ(isLabelName(c.name), c.label) << c.name;
    }
}

TEST(Exposition, EscapesHelpAndLabelValuesDifferently) {
    struct Case {
        std::string_view raw;
        std::string_view help;
        std::string_view label;
    };
    // Backslashes and line ends have to be handled in one pass. If line ends were replaced first,
    // the backslash added for them would be doubled afterwards.
    const Case cases[] = {
        {"plain", "plain", "plain"},
        {"back\\slash", "back\\\\slash", "back\\\\slash"},
        {"two\nlines", "two\\nlines", "two\\nlines"},
        {"say \"hi\"", "say \"hi\"", "say \\\"hi\\\""},  // quotes only matter inside a label
        {"\\n", "\\\\n", "\\\\n"},                       // an escape is not taken as one
        {"tab\tstays", "tab\tstays", "tab\tstays"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(escapeHelp(c.raw), c.help) << c.raw;
        EXPECT_EQ(escapeLabelValue(c.raw), c.label) << c.raw;
    }
}

TEST(Exposition, LabelText) {
    // No labels means no braces at all, so the result can be placed directly after a metric name.
    EXPECT_EQ(labelText({}), "");
    EXPECT_EQ(labelText({{"route", "list"}}), R"({route="list"})");
    EXPECT_EQ(labelText({{"route", "list"}, {"code", "2xx"}}), R"({route="list",code="2xx"})");
    EXPECT_EQ(labelText({{"version", "1\"2"}}), R"({version="1\"2"})");
}

TEST(Exposition, ValuesReadBackAsWritten) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    struct Case {
        double value;
        std::string_view text;
    };
    // Whole numbers up to 2^53 are written out in full, since a double holds each of them exactly.
    // 9007199254740992 is that limit.
    const Case cases[] = {
        {0, "0"},
        {42, "42"},
        {-3, "-3"},
        {0.25, "0.25"},
        {2.5, "2.5"},
        {1e-9, "1e-09"},
        {1e21, "1e+21"},  // past 2^53: the shortest form, not an integer
        {9007199254740992.0, "9007199254740992"},
        {kInf, "+Inf"},
        {-kInf, "-Inf"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
    };
    // Comparing texts also works for NaN, which as a number is not equal even to itself.
    for (const auto& c : cases) EXPECT_EQ(valueText(c.value), c.text) << c.value;
}

TEST(Exposition, FamilyHeadAndSample) {
    // Both calls append to the same string, so the head has to be written before its samples.
    std::string out;
    appendFamilyHead(out, "velmo_x_total", "Things.\nCounted \\ twice", "counter");
    appendSample(out, "velmo_x_total", R"({kind="a"})", 7);
    EXPECT_EQ(out,
              "# HELP velmo_x_total Things.\\nCounted \\\\ twice\n"
              "# TYPE velmo_x_total counter\n"
              "velmo_x_total{kind=\"a\"} 7\n");
}

}  // namespace
}  // namespace velmo::metrics
