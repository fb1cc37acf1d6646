// The controller list page: a fixed head, one row per controller, a fixed footer.
// The page may be written piece by piece (head, rows, footer) or built whole.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/html_escape.h"

namespace velmo {

// The head block: document head and the table's heading row (18 lines, 544 bytes).
std::string_view frontPageHead();

// The footer: closes the table, shows the logo, ends the document (6 lines, 96 bytes).
std::string_view frontPageFooter();

// A controller's type code: the serial's first two bytes, or none when it is shorter.
std::string_view typeCodeOf(std::string_view serial);

// The HTML of a type code's cell, or the empty text for a code without a label.
std::string_view labelFor(std::string_view typeCode);

// One controller row. The type code is the serial's first two bytes (none when it is shorter);
// a K1 row is selectable and opens /K1/?ip=<address>. The serial is HTML-escaped, the address
// is inserted as it is.
std::string renderRow(std::string_view address, std::string_view serial);

// The whole page: head, one row per (address, serial) in the given order, footer.
std::string renderFrontPage(const std::vector<std::pair<std::string, std::string>>& rows);

}  // namespace velmo
