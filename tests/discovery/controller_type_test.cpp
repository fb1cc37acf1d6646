/*
 * Checks that the type code, the index of a known type and the K1 test of a controller serial all
 * follow from its first two bytes, by running one table of serials through the three functions.
 */
#include "discovery/controller_type.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace velmo {
namespace {

TEST(ControllerType, DecidedByTheSerialsFirstTwoBytes) {
    struct Case {
        std::string_view serial;
        std::string_view typeCode;
        // Place among the known codes, 0 to 6 in the order K1, M2, M3, P1, P2, P3, PX. A code
        // outside them, such as "Z9", is still returned as a code but has no index.
        std::optional<std::size_t> known;
        bool k1;
    };
    const Case cases[] = {
        {"K1-000123", "K1", 0, true},
        {"K1", "K1", 0, true},
        {"M2000014", "M2", 1, false},
        {"M3-1", "M3", 2, false},
        {"P1-1", "P1", 3, false},
        {"P2-1", "P2", 4, false},
        {"P3000015", "P3", 5, false},
        {"PX000016", "PX", 6, false},
        // Case counts, and so does every byte before the code.
        {"k1-000123", "k1", std::nullopt, false},
        {"px-1", "px", std::nullopt, false},
        {" K1", " K", std::nullopt, false},
        {"Z9-0001", "Z9", std::nullopt, false},
        {"K\xC3\xA4", "K\xC3", std::nullopt, false},
        // Too short for a code.
        {"K", "", std::nullopt, false},
        {"", "", std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serial);
        EXPECT_EQ(typeCodeOf(c.serial), c.typeCode);
        EXPECT_EQ(knownTypeIndex(c.serial), c.known);
        EXPECT_EQ(isK1(c.serial), c.k1);
    }
}

}  // namespace
}  // namespace velmo
