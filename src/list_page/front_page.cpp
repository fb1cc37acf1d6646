/*
 * Builds the list page's HTML from constant text and one block per controller. renderFrontPage
 * copies the head, appends a renderRow for each pair and ends with the footer. The head leaves the
 * body and the table div open and the footer closes them, so rows belong between the two.
 * renderRow uses the code from typeCodeOf twice: for the label and to decide whether the row can
 * be clicked.
 */
#include "list_page/front_page.h"

#include <array>

namespace velmo {
namespace {

constexpr std::string_view kHead =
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

constexpr std::string_view kFooter =
    "  </div>\n"
    "  <div class=\"VelmoLogo\">\n"
    "    <img src=\"embed/VelmoLogo.png\">\n"
    "  </div>\n"
    "</body>\n"
    "</html>\n";

struct Label {
    std::string_view typeCode;
    std::string_view html;
};

// These texts go into the page as markup, without escaping. The size is written out, so an added
// entry needs the 7 raised as well or the build fails.
constexpr std::array<Label, 7> kLabels{{
    {"K1", R"(<div style="font-size:125%;font-weight:bold">&nbsp;K)"
           R"(<sup style="font-size:50%">1</sup></div>)"},
    {"M2", R"(<div style="font-size:125%;font-weight:bold">&nbsp;M)"
           R"(<sup style="font-size:50%">2</sup></div>)"},
    {"M3", R"(<div style="font-size:125%;font-weight:bold">&nbsp;M)"
           R"(<sup style="font-size:50%">&#x3c0;</sup></div>)"},
    {"P1", R"(<div style="font-size:125%;font-weight:bold">&nbsp;P)"
           R"(<sup style="font-size:50%">1</sup></div>)"},
    {"P2", R"(<div style="font-size:125%;font-weight:bold">&nbsp;P)"
           R"(<sup style="font-size:50%">2</sup></div>)"},
    {"P3", R"(<div style="font-size:125%;font-weight:bold">&nbsp;P)"
           R"(<sup style="font-size:50%">&#x3c0;</sup></div>)"},
    {"PX", R"(<div style="font-size:125%;font-weight:bold">&nbsp;P)"
           R"(<sup style="font-size:55%">x</sup></div>)"},
}};

}  // namespace

std::string_view frontPageHead() {
    return kHead;
}

std::string_view frontPageFooter() {
    return kFooter;
}

std::string_view labelFor(std::string_view typeCode) {
    for (const Label& label : kLabels) {
        if (label.typeCode == typeCode) return label.html;
    }
    // An empty view leaves the type cell blank; renderRow still writes the row.
    return {};
}

std::string_view typeCodeOf(std::string_view serial) {
    // The result points into the caller's serial and must not outlive it. Without the size test a
    // serial of "K" would give the code "K" rather than none.
    return serial.size() >= 2 ? serial.substr(0, 2) : std::string_view();
}

std::string renderRow(std::string_view address, std::string_view serial) {
    // A serial shorter than two bytes has no type code: empty type cell, not selectable.
    const std::string_view typeCode = typeCodeOf(serial);
    const bool selectable = typeCode == "K1";

    std::string row = "    <div class=\"row";
    if (selectable) {
        row += " selectablerow\" onclick=\"location.href='/";
        row += typeCode;
        row += "/?ip=";
        row += address;
        row += "';\"";
    } else {
        row += '"';
    }
    row += ">\n      <div class=\"cell col1\">";
    row += labelFor(typeCode);
    row += "</div>\n      <div class=\"cell col2\">";
    row += address;
    row += "</div>\n      <div class=\"cell col3\">";
    // Escaped so that a character such as < in a serial shows as text and does not start a tag.
    row += htmlEscape(serial);
    row += "</div>\n    </div>\n";
    return row;
}

std::string renderFrontPage(const std::vector<std::pair<std::string, std::string>>& rows) {
    std::string page(kHead);
    for (const auto& [address, serial] : rows) page += renderRow(address, serial);
    page += kFooter;
    return page;
}

}  // namespace velmo
