#include "list_page/front_page.h"

#include <array>

#include "discovery/controller_type.h"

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

// The labels of the known types, in the order of kKnownTypeCodes.
constexpr std::array<Label, kKnownTypeCodes.size()> kLabels{{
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

constexpr bool labelsFollowTheKnownCodes() {
    for (std::size_t i = 0; i < kLabels.size(); ++i) {
        if (kLabels[i].typeCode != kKnownTypeCodes[i]) return false;
    }
    return true;
}
static_assert(labelsFollowTheKnownCodes(), "one label for each known type code, in its order");

}  // namespace

std::string_view frontPageHead() {
    return kHead;
}

std::string_view frontPageFooter() {
    return kFooter;
}

std::string_view labelFor(std::string_view serial) {
    const auto known = knownTypeIndex(serial);
    return known ? kLabels[*known].html : std::string_view();
}

std::string renderRow(std::string_view address, std::string_view serial) {
    const bool selectable = isK1(serial);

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
