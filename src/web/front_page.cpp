/*
 * Builds the HTML of the controller list page from two fixed pieces, kHead and kFooter, with one
 * row per address and serial between them. frontPageHead, renderRow and frontPageFooter hand out
 * the parts so that a caller can join them itself; renderFrontPage does the same in one call for
 * rows that are already collected. A row takes the label of its type cell from labelFor, which
 * looks the serial up in a table built at first use.
 */
#include "web/front_page.h"

#include <array>
#include <string>

#include "discovery/controller_type.h"

namespace velmo {
namespace {

// The table's div is still open at the end of this text: the rows go inside it, and the first
// closing tag of kFooter ends it. The embed links are relative, so they resolve to "/embed/" only
// while the page is served from "/".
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

// A type cell's label: the code's letter, large and bold, its digit (or sign) raised after it.
struct LabelParts {
    std::string_view letter;
    std::string_view raised;      // the superscript's HTML
    std::string_view raisedSize;  // the superscript's font size, in percent
};

// The labels of the known types, in the order of kKnownTypeCodes.
constexpr std::array<LabelParts, kKnownTypeCodes.size()> kLabelParts{{
    {"K", "1", "50"},        // K1
    {"M", "2", "50"},        // M2
    {"M", "&#x3c0;", "50"},  // M3
    {"P", "1", "50"},        // P1
    {"P", "2", "50"},        // P2
    {"P", "&#x3c0;", "50"},  // P3
    {"P", "x", "55"},        // PX
}};

// The labels' HTML, built once (thread-safe static initialisation) and kept for the process.
const std::array<std::string, kKnownTypeCodes.size()>& labels() {
    // Entry i is made from kLabelParts[i], so the index from knownTypeIndex picks the right label
    // only while both tables keep the same order. For K1 the result is a bold K followed by a
    // superscript 1 at 50 percent of the size.
    static const auto built = [] {
        std::array<std::string, kKnownTypeCodes.size()> html;
        for (std::size_t i = 0; i < html.size(); ++i) {
            const LabelParts& parts = kLabelParts[i];
            html[i] = std::string(R"(<div style="font-size:125%;font-weight:bold">&nbsp;)");
            html[i] += parts.letter;
            html[i] += R"(<sup style="font-size:)";
            html[i] += parts.raisedSize;
            html[i] += R"(%">)";
            html[i] += parts.raised;
            html[i] += "</sup></div>";
        }
        return html;
    }();
    return built;
}

}  // namespace

std::string_view frontPageHead() {
    return kHead;
}

std::string_view frontPageFooter() {
    return kFooter;
}

std::string_view labelFor(std::string_view serial) {
    const auto known = knownTypeIndex(serial);
    // The view points into the static table, so it stays valid after the return. An unknown type
    // gives an empty view, which leaves the type cell blank.
    return known ? std::string_view(labels()[*known]) : std::string_view();
}

std::string renderRow(std::string_view address, std::string_view serial) {
    const bool selectable = isK1(serial);

    // The class attribute's quote is left open here; either branch below must close it. A K1
    // serial also gets a click handler that opens the path made of its type code, "/?ip=" and the
    // address.
    std::string row = "    <div class=\"row";
    if (selectable) {
        row += " selectablerow\" onclick=\"location.href='/";
        row += typeCodeOf(serial);
        row += "/?ip=";
        row += address;
        row += "';\"";
    } else {
        row += '"';
    }
    row += ">\n      <div class=\"cell col1\">";
    row += labelFor(serial);
    row += "</div>\n      <div class=\"cell col2\">";
    row += address;
    row += "</div>\n      <div class=\"cell col3\">";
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
