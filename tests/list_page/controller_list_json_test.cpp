/*
 * Feeds address and serial pairs to controllerListJson and compares the JSON text byte for byte,
 * blanks and line ends included. The function sorts the rows itself, so callers may pass them in
 * any order. Type and console flag are both derived from the start of the serial.
 */
#include "list_page/controller_list_json.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace velmo {
namespace {

using Rows = std::vector<std::pair<std::string, std::string>>;

// The rows cover a known type with a console (K1), known types without one, and the unknown "Z9",
// whose type is null while the row itself stays in the list.
TEST(ControllerListJson, OneObjectPerControllerSortedByAddressNumerically) {
    // As the survey's map may give them: in no order. Text order would put .10 before .9 and
    // 10.x before 9.x.
    const Rows rows = {{"192.0.2.10", "K1000010"},
                       {"192.0.2.9", "M2000009"},
                       {"10.0.0.1", "PX000001"},
                       {"9.255.255.255", "Z9-1"},
                       {"192.0.2.100", "P3000100"}};
    EXPECT_EQ(
        controllerListJson(rows),
        "[{\"ip\": \"9.255.255.255\", \"serial\": \"Z9-1\", \"type\": null, \"console\": false},\n"
        " {\"ip\": \"10.0.0.1\", \"serial\": \"PX000001\", \"type\": \"PX\", \"console\": false},\n"
        " {\"ip\": \"192.0.2.9\", \"serial\": \"M2000009\", \"type\": \"M2\", \"console\": "
        "false},\n"
        " {\"ip\": \"192.0.2.10\", \"serial\": \"K1000010\", \"type\": \"K1\", \"console\": "
        "true},\n"
        " {\"ip\": \"192.0.2.100\", \"serial\": \"P3000100\", \"type\": \"P3\", \"console\": "
        "false}]\n");
}

TEST(ControllerListJson, NoControllerIsAnEmptyArray) {
    EXPECT_EQ(controllerListJson({}), "[]\n");
}

TEST(ControllerListJson, TypeAndConsoleFollowTheListPagesRule) {
    struct Case {
        std::string serial;
        // Includes the object's closing brace, so the check below adds only the opening part and
        // the array's end.
        std::string expected;  // the object after its "ip" member
    };
    // The literals with \xC3 are split because a hex escape takes every hex digit that follows:
    // unsplit, the 1 would be read as part of the escape. The type needs two matching bytes at the
    // start, in upper case, so "K" and "k1-1" both give null.
    const Case cases[] = {
        {"K1", R"("serial": "K1", "type": "K1", "console": true})"},
        {"M3-1", R"("serial": "M3-1", "type": "M3", "console": false})"},
        {"P1-1", R"("serial": "P1-1", "type": "P1", "console": false})"},
        {"P2-1", R"("serial": "P2-1", "type": "P2", "console": false})"},
        {"k1-1", R"("serial": "k1-1", "type": null, "console": false})"},
        {"K", R"("serial": "K", "type": null, "console": false})"},
        {"", R"("serial": "", "type": null, "console": false})"},
        // Escaped as JSON; bytes that are not UTF-8 become U+FFFD, the type still read from
        // the serial's bytes.
        {"K1\"<b>\\\n", R"("serial": "K1\"<b>\\\n", "type": "K1", "console": true})"},
        {"K1-\xE9\xFF",
         "\"serial\": \"K1-\xEF\xBF\xBD\xEF\xBF\xBD\", \"type\": \"K1\", \"console\": true}"},
        {"\xC3"
         "1-x",
         "\"serial\": \"\xEF\xBF\xBD"
         "1-x\", \"type\": null, \"console\": false}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serial);
        EXPECT_EQ(controllerListJson({{"192.0.2.1", c.serial}}),
                  "[{\"ip\": \"192.0.2.1\", " + c.expected + "]\n");
    }
}

// A fifth part or a number above 255 makes a text no address. The three such texts then follow by
// first byte: '1', '2', 'b'.
TEST(ControllerListJson, TextsThatAreNotAddressesSortAfterAddressesByTheirBytes) {
    const Rows rows = {{"b", "M2-2"},
                       {"192.0.2.1", "M2-1"},
                       {"1.2.3.4.5", "M2-3"},
                       {"256.0.0.1", "M2-4"},
                       {"0.0.0.0", "M2-5"}};
    const std::string json = controllerListJson(rows);
    std::vector<std::string> order;
    // Collects the addresses in output order. The searched text is 7 characters long, so adding 7
    // puts the position on the first character of the address; the next search goes on from there
    // and cannot find the same member again.
    for (std::size_t at = 0; (at = json.find("\"ip\": \"", at)) != std::string::npos;) {
        at += 7;
        order.push_back(json.substr(at, json.find('"', at) - at));
    }
    EXPECT_EQ(order,
              (std::vector<std::string>{"0.0.0.0", "192.0.2.1", "1.2.3.4.5", "256.0.0.1", "b"}));
}

}  // namespace
}  // namespace velmo
