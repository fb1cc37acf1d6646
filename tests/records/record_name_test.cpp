// Record file names: exactly the names the console gives are records, with their start and
// addresses; no other name (and so no path) is one.
#include "records/record_name.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "common/record_name_part.h"
#include "console/session_record_text.h"

namespace velmo {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

constexpr std::int64_t kStart = 1797428701;  // 2026-12-16T13:45:01Z

// A round trip: recordFileName writes the name and parseRecordName reads it back, so a change to
// the format on one side alone fails here.
TEST(RecordName, PartsOfTheNamesTheConsoleGives) {
    // The shown texts are what the name yields, which may differ from the address given: colons
    // and percent signs become dashes, 80 characters are cut to 64, and after an IPv4 address the
    // attempt is dropped from the client.
    struct Case {
        std::string controller, client;
        unsigned attempt;
        std::string shownController, shownClient;
    } cases[] = {
        {"192.0.2.10", "192.0.2.50", 1, "192.0.2.10", "192.0.2.50"},
        {"192.0.2.10", "192.0.2.50", 2, "192.0.2.10", "192.0.2.50"},
        {"192.0.2.10", "192.0.2.50", 100, "192.0.2.10", "192.0.2.50"},
        {"fe80::1%eth0", "fd00::5", 1, "fe80--1-eth0", "fd00--5"},
        // After an IPv6 address the attempt cannot be told from its last group.
        {"fe80::1", "fd00::5", 3, "fe80--1", "fd00--5-3"},
        {std::string(80, '1'), std::string(80, '2'), 1, std::string(64, '1'), std::string(64, '2')},
    };
    const RecordClock::time_point start{seconds(kStart)};
    for (const auto& c : cases) {
        // The 900 ms must not reach the name, which holds whole seconds: startUtc is still kStart,
        // so the fraction is cut and not rounded up.
        const std::string file = recordFileName(start + 900ms, c.controller, c.client, c.attempt);
        SCOPED_TRACE(file);
        const auto name = parseRecordName(file);
        // Stops the test when parsing fails, as the lines below dereference the result.
        ASSERT_TRUE(name);
        EXPECT_EQ(name->file, file);
        EXPECT_EQ(name->startUtc, kStart);
        EXPECT_EQ(name->controller, c.shownController);
        EXPECT_EQ(name->client, c.shownClient);
    }
}

// Each entry breaks the format in one way or another, such as its ending, separators, calendar,
// characters or lengths. The client may be longer than the controller's 64 characters because an
// attempt can follow it: 64 plus "-100" makes 68, and the 69 here are refused.
TEST(RecordName, NothingElseIsARecord) {
    const std::string refused[] = {
        "",
        ".cast",
        "20261216-134501-192.0.2.10-from-192.0.2.50",  // no .cast
        "20261216-134501-192.0.2.10-from-192.0.2.50.cast.tmp",
        "20261216-134501-192.0.2.10-from-192.0.2.50.CAST",
        "20261216-134501-192.0.2.10-to-192.0.2.50.cast",
        "20261216-134501--from-192.0.2.50.cast",  // empty controller
        "20261216-134501-192.0.2.10-from-.cast",  // empty client
        "2026121-134501-192.0.2.10-from-192.0.2.50.cast",
        "20261216_134501-192.0.2.10-from-192.0.2.50.cast",
        "20261316-134501-192.0.2.10-from-192.0.2.50.cast",  // month 13
        "20260230-134501-192.0.2.10-from-192.0.2.50.cast",  // 30 February
        "20261216-246001-192.0.2.10-from-192.0.2.50.cast",
        "2026121a-134501-192.0.2.10-from-192.0.2.50.cast",
        "20261216-134501-../../etc/passwd-from-192.0.2.50.cast",
        "20261216-134501-192.0.2.10-from-a/b.cast",
        "20261216-134501-192.0.2.10-from-a\\b.cast",
        "20261216-134501-192.0.2.10-from-192.0.2.50 .cast",
        "20261216-134501-192.0.2.10-from-192.0.2.50%2F.cast",
        std::string("20261216-134501-192.0.2.10-from-192.0.2.50\0.cast", 49),
        "20261216-134501-" + std::string(65, '1') + "-from-192.0.2.50.cast",
        "20261216-134501-192.0.2.10-from-" + std::string(69, '2') + ".cast",
        ".velmo-write-test-1.tmp",
    };
    for (const std::string& file : refused) {
        SCOPED_TRACE(file);
        EXPECT_FALSE(parseRecordName(file));
    }
}

// Each character that a name cannot hold becomes one dash, so "::" gives two. Case is kept here;
// it is the controller filter that ignores it.
TEST(RecordName, AddressesAreSpeltAsNamesSpellThem) {
    EXPECT_EQ(recordNamePart("192.0.2.10"), "192.0.2.10");
    EXPECT_EQ(recordNamePart("FE80::1%eth0"), "FE80--1-eth0");
    EXPECT_EQ(recordNamePart("a/b\\c"), "a-b-c");
}

}  // namespace
}  // namespace velmo
