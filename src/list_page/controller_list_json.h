// The controller list as JSON (the body of /controllers.json): the list page's data for scripts
// and other pages, which then need not read the page's markup.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace velmo {

// One survey's (address, serial) pairs, in any order, as a JSON array with one object per pair:
//   {"ip": "192.0.2.10", "serial": "K1000010", "type": "K1", "console": true}
// sorted by address, numerically (dotted IPv4 texts; a text that is not one sorts after them,
// by its bytes). "type" is the serial's type code when it is one of kKnownTypeCodes, else null;
// "console" is isK1(serial) (both from discovery/controller_type.h, as the list page decides).
// Texts are written by jsonString: a serial that is not UTF-8 is still listed, each invalid
// part shown as U+FFFD. One object a line; no pair gives "[]". Ends with a line feed.
std::string controllerListJson(std::vector<std::pair<std::string, std::string>> rows);

}  // namespace velmo
