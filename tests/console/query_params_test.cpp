/*
 * Table-driven checks of how a query string is decoded into pairs, and of how a console target and
 * a terminal size are picked from one. Each test walks literal queries paired with the expected
 * result, and SCOPED_TRACE puts the query at fault into the failure message. Rows of the later
 * tests lean on the decoding rules that the first test pins down.
 */
#include "console/query_params.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmo {
namespace {

// A pair with a malformed percent escape or a raw semicolon is dropped while its neighbours stay:
// a=1;b=2&c=3 leaves only c. The split is at the first equals sign, before decoding, so %61%3D=1
// gives the name "a=" and the value 1.
TEST(ParseQuery, DecodesPairsInOrder) {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        const char* query;
        Pairs pairs;
    };
    // The NUL row builds its value with std::string(1, '\0'), because a string made from the
    // literal "\0" would stop at the NUL and be empty.
    const std::vector<Case> cases = {
        {"", {}},
        {"a=1&b=2+3&c&=x&d=%41%3a%3A",
         {{"a", "1"}, {"b", "2 3"}, {"c", ""}, {"", "x"}, {"d", "A::"}}},
        {"a=x=y", {{"a", "x=y"}}},
        {"%61%3D=1", {{"a=", "1"}}},
        {"&&a=1&", {{"a", "1"}}},
        {"a=1;b=2&c=3", {{"c", "3"}}},
        {"a=%&b=%4&c=%zz&d=%4g&e=ok", {{"e", "ok"}}},
        {"%zz=1&f=2", {{"f", "2"}}},
        {"a=%00", {{"a", std::string(1, '\0')}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(parseQuery(c.query), c.pairs);
    }
}

TEST(ChooseConsoleTarget, PicksFirstNonEmptyValueByNameOrder) {
    struct Case {
        const char* query;
        const char* address;
        const char* mac;
    };
    const std::vector<Case> cases = {
        {"", "", ""},
        {"ip=192.168.1.20&cam5=00:11:22:33:44:55", "192.168.1.20", "00:11:22:33:44:55"},
        {"IP=192.168.1.20", "192.168.1.20", ""},
        {"Ip=192.168.1.20", "192.168.1.20", ""},
        {"iP=192.168.1.20", "", ""},
        {"ip=&Ip=192.168.1.20", "192.168.1.20", ""},
        {"ip=192.168.1.20&ip=192.168.1.21", "192.168.1.20", ""},
        {"ip=&ip=192.168.1.21", "", ""},
        {"Ip=10.0.0.3&IP=10.0.0.2&ip=10.0.0.1", "10.0.0.1", ""},
        {"Ip=10.0.0.3&IP=10.0.0.2", "10.0.0.2", ""},
        {"ip", "", ""},
        {"%69p=10.0.0.1", "10.0.0.1", ""},
        {"ip%3D10.0.0.1", "", ""},
        {"ip=10.0.0.1;x&Ip=10.0.0.2", "10.0.0.2", ""},
        {"ip=10.0.0.1%&Ip=10.0.0.2", "10.0.0.2", ""},
        {"cam5=00%3A11%3a22%3A33%3A44%3A55", "", "00:11:22:33:44:55"},
        {"CAM5=aa", "", "aa"},
        {"Cam5=aa", "", "aa"},
        {"cAm5=aa", "", ""},
        {"cam5=&Cam5=bb&CAM5=cc", "", "cc"},
        {"cam5=%GG&ip=10.0.0.1", "10.0.0.1", ""},
        {"ip=a+b", "a b", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const ConsoleTarget target = chooseConsoleTarget(c.query);
        EXPECT_EQ(target.address, c.address);
        EXPECT_EQ(target.mac, c.mac);
    }
}

// The size the page reports for the record: both numbers, each from 1 to 1000, or nothing.
TEST(ReportedTerminalSize, BothSidesInRangeOrNone) {
    const struct {
        const char* query;
        std::optional<std::pair<unsigned, unsigned>> size;
    } cases[] = {
        {"ip=192.0.2.10&cols=132&rows=43", std::pair(132u, 43u)},
        {"cols=1&rows=1000&ip=x", std::pair(1u, 1000u)},
        {"cols=80&rows=24&cols=10", std::pair(80u, 24u)},  // the first of each
        {"ip=192.0.2.10", std::nullopt},
        {"cols=80", std::nullopt},
        {"cols=0&rows=24", std::nullopt},
        {"cols=1001&rows=24", std::nullopt},
        {"cols=80&rows=99999999999", std::nullopt},
        {"cols=-80&rows=24", std::nullopt},
        {"cols=8%30&rows=24", std::pair(80u, 24u)},  // decoded like every query value
        {"cols= 80&rows=24", std::nullopt},
        {"cols=&rows=24", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        const auto size = reportedTerminalSize(c.query);
        // An ASSERT, because the comparison below dereferences c.size and must not run when only
        // one side holds a value.
        ASSERT_EQ(size.has_value(), c.size.has_value());
        if (size) {
            EXPECT_EQ(std::pair(size->cols, size->rows), *c.size);
        }
    }
}

}  // namespace
}  // namespace velmo
