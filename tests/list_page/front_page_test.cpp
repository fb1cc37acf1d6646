/*
 * Checks the HTML of the list page from its pieces up to the whole. renderFrontPage puts the fixed
 * head first, then one renderRow per controller, then the fixed footer. A row takes its type code
 * from the serial's first two characters, and that code picks the label and decides whether the
 * row can be clicked. The helpers here build the expected HTML on their own, without calling the
 * code under test.
 */
#include "list_page/front_page.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace velmo {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Compared byte for byte, so a change of blanks or line ends in the page's head must be made here
// too, along with the size and line count checked in FixedPiecesAreExact.
const std::string kExpectedHead =
    "<!doctype html>\n"
    "<html>\n"
    "<head>\n"
    "  <meta charset=\"utf-8\" />\n"
    "  <link rel=\"stylesheet\" href=\"embed/frontPage.css\"/>\n"
    "  <link rel=\"icon\" href=\"embed/velmo.ico\" />\n"
    "  <script src=\"embed/frontPage.js\"></script>\n"
    "  <title>Velmo Devices Discovery</title>\n"
    "</head>\n"
    "<body>\n"
    "  <div class=\"table\">\n"
    "    <div class=\"row\"\n"
    "         style=\"border-bottom: 2px solid #787878\">\n"
    "      <div class=\"cell col1\">Type</div>\n"
    "      <div class=\"cell col2\">IP Address</div>\n"
    "      <div class=\"cell col3\">Serial Number</div>\n"
    "    </div>\n"
    "    <div class=\"row\" style=\"height:8px\"></div>\n";

const std::string kExpectedFooter =
    "  </div>\n"
    "  <div class=\"VelmoLogo\">\n"
    "    <img src=\"embed/VelmoLogo.png\">\n"
    "  </div>\n"
    "</body>\n"
    "</html>\n";

// Counts line ends, so a last line without one would not be counted.
std::size_t lineCount(std::string_view text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The row as the five-placeholder template gives it.
std::string expectedRow(const std::string& classSuffix, const std::string& click,
                        const std::string& label, const std::string& address,
                        const std::string& serial) {
    // The class suffix and the click attribute bring their own leading blank, so leaving them
    // empty leaves no stray blank in the tag. Nothing is escaped here: callers pass label and
    // serial as they should appear in the HTML.
    return "    <div class=\"row" + classSuffix + "\"" + click + ">\n" +
           "      <div class=\"cell col1\">" + label + "</div>\n" +
           "      <div class=\"cell col2\">" + address + "</div>\n" +
           "      <div class=\"cell col3\">" + serial + "</div>\n" + "    </div>\n";
}

std::string label(const std::string& letter, const std::string& sup, const std::string& size) {
    return "<div style=\"font-size:125%;font-weight:bold\">&nbsp;" + letter +
           "<sup style=\"font-size:" + size + "%\">" + sup + "</sup></div>";
}

TEST(FrontPage, FixedPiecesAreExact) {
    EXPECT_EQ(frontPageHead(), kExpectedHead);
    // Size and line count pin the expected text itself: an edit made alike in the page and in the
    // constant still fails here if it changes either figure.
    EXPECT_EQ(frontPageHead().size(), 544u);
    EXPECT_EQ(lineCount(frontPageHead()), 18u);
    EXPECT_EQ(frontPageFooter(), kExpectedFooter);
    EXPECT_EQ(frontPageFooter().size(), 96u);
    EXPECT_EQ(lineCount(frontPageFooter()), 6u);
}

TEST(FrontPage, EmptyRowIsTheTemplateWithoutItsPlaceholders) {
    // The template is 151 bytes with its five two-byte placeholders.
    const std::string row = renderRow("", "");
    EXPECT_EQ(row, expectedRow("", "", "", "", ""));
    // Five placeholders of two bytes each go away: 151 - 10 = 141 bytes.
    EXPECT_EQ(row.size(), 151u - 5 * 2);
    EXPECT_EQ(lineCount(row), 5u);
}

TEST(FrontPage, PageWithoutControllersIsHeadAndFooter) {
    EXPECT_EQ(renderFrontPage({}), kExpectedHead + kExpectedFooter);
}

// The page keeps its caller's order, here .30 before .20, unlike controllerListJson, which sorts.
// A caller that wants sorted rows must sort them first.
TEST(FrontPage, PageHoldsRowsInTheGivenOrder) {
    const std::string page =
        renderFrontPage({{"192.168.1.30", "M2-0001"}, {"192.168.1.20", "K1-0042"}});
    EXPECT_EQ(page, kExpectedHead + renderRow("192.168.1.30", "M2-0001") +
                        renderRow("192.168.1.20", "K1-0042") + kExpectedFooter);
    EXPECT_EQ(page.find('\t'), std::string::npos);
    EXPECT_EQ(page.find('\r'), std::string::npos);
}

// Codes match exactly and by case; any other text, such as "k1" or "K2", gives an empty label. M3
// and P3 carry the Greek letter pi as their superscript, and PX has a slightly larger one, 55
// instead of 50 percent.
TEST(FrontPage, LabelTable) {
    struct Case {
        std::string code;
        std::string label;
    };
    const Case cases[] = {
        {"K1", label("K", "1", "50")},
        {"M2", label("M", "2", "50")},
        {"M3", label("M", "&#x3c0;", "50")},
        {"P1", label("P", "1", "50")},
        {"P2", label("P", "2", "50")},
        {"P3", label("P", "&#x3c0;", "50")},
        {"PX", label("P", "x", "55")},
        {"k1", ""},
        {"K2", ""},
        {"K", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(labelFor(c.code), c.label);
    }
}

TEST(FrontPage, RowsByTypeCode) {
    // Only K1 rows get this. The link leads to the console's path and hands over the row's address
    // in the query.
    const std::string k1Click = " onclick=\"location.href='/K1/?ip=192.168.1.20';\"";
    struct Case {
        std::string serial;
        std::string expected;
    };
    // An unknown or too short serial still gets its row, just with an empty label and no click.
    // "K1" alone, with nothing after the code, counts as a full K1.
    const Case cases[] = {
        {"K1-0042",
         expectedRow(" selectablerow", k1Click, label("K", "1", "50"), "192.168.1.20", "K1-0042")},
        {"K1", expectedRow(" selectablerow", k1Click, label("K", "1", "50"), "192.168.1.20", "K1")},
        {"M2-0001", expectedRow("", "", label("M", "2", "50"), "192.168.1.20", "M2-0001")},
        {"M3-0001", expectedRow("", "", label("M", "&#x3c0;", "50"), "192.168.1.20", "M3-0001")},
        {"P1-0001", expectedRow("", "", label("P", "1", "50"), "192.168.1.20", "P1-0001")},
        {"P2-0001", expectedRow("", "", label("P", "2", "50"), "192.168.1.20", "P2-0001")},
        {"P3-0001", expectedRow("", "", label("P", "&#x3c0;", "50"), "192.168.1.20", "P3-0001")},
        {"PX-0001", expectedRow("", "", label("P", "x", "55"), "192.168.1.20", "PX-0001")},
        {"Z9-0001", expectedRow("", "", "", "192.168.1.20", "Z9-0001")},
        {"k1-0042", expectedRow("", "", "", "192.168.1.20", "k1-0042")},
        {"K", expectedRow("", "", "", "192.168.1.20", "K")},
        {"", expectedRow("", "", "", "192.168.1.20", "")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serial);
        EXPECT_EQ(renderRow("192.168.1.20", c.serial), c.expected);
    }
}

TEST(FrontPage, SerialIsEscapedAsText) {
    EXPECT_EQ(htmlEscape(R"(a&b<c>d"e'f)"), "a&amp;b&lt;c&gt;d&#34;e&#39;f");
    EXPECT_EQ(htmlEscape("plain \xC3\xA4\n"), "plain \xC3\xA4\n");
    // Text that already looks escaped is escaped again, so htmlEscape must be applied exactly once
    // to each value.
    EXPECT_EQ(htmlEscape("&amp;"), "&amp;amp;");

    // The type is read from the raw serial, so the K1 row keeps its click although the text after
    // the code is markup. The label's own tags do not contain "<b>", so finding it could only mean
    // an unescaped serial.
    const std::string row = renderRow("10.0.0.7", "K1<b>&'\"");
    EXPECT_THAT(row, HasSubstr("<div class=\"cell col3\">K1&lt;b&gt;&amp;&#39;&#34;</div>"));
    EXPECT_THAT(row, Not(HasSubstr("<b>")));
    EXPECT_THAT(row, HasSubstr(" onclick=\"location.href='/K1/?ip=10.0.0.7';\""));
}

}  // namespace
}  // namespace velmo
