// The records folder under a size cap: the oldest finished records make room, a running one
// never does, and a record is cut at half the cap or when nothing else can make room.
#include "console/record_shelf.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace velmo {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Cut = RecordShelf::Cut;
constexpr std::uint64_t kReserve = RecordShelf::kMarkerReserve;

TEST(RecordShelf, TheOldestFinishedRecordsMakeRoomFirst) {
    // Records already in the folder count, oldest by name whatever order they are listed in.
    RecordShelf shelf(10'000, {{"20261216-120000-b.cast", 3000}, {"20261216-110000-a.cast", 3000}});
    shelf.begin("20261216-130000-c.cast");
    auto grown = shelf.grow("20261216-130000-c.cast", 3000);
    EXPECT_EQ(grown.cut, Cut::kNo);
    EXPECT_THAT(grown.remove, IsEmpty());
    // 9,000 + the marker's room: the next 1,000 take the oldest away.
    grown = shelf.grow("20261216-130000-c.cast", 1000);
    EXPECT_EQ(grown.cut, Cut::kNo);
    EXPECT_THAT(grown.remove, ElementsAre("20261216-110000-a.cast"));
    EXPECT_EQ(shelf.total(), 7000u);
    shelf.finish("20261216-130000-c.cast", 100);
    EXPECT_EQ(shelf.total(), 7100u);

    // A record that began earlier but ended later goes before the ones that began after it.
    shelf.begin("20261216-090000-early.cast");
    shelf.begin("20261216-140000-d.cast");
    EXPECT_EQ(shelf.grow("20261216-090000-early.cast", 500).cut, Cut::kNo);
    shelf.finish("20261216-090000-early.cast", 0);
    grown = shelf.grow("20261216-140000-d.cast", 3000);
    EXPECT_EQ(grown.cut, Cut::kNo);
    EXPECT_THAT(grown.remove, ElementsAre("20261216-090000-early.cast", "20261216-120000-b.cast"));
    EXPECT_LE(shelf.total() + kReserve, 10'000u);
}

TEST(RecordShelf, ARecordIsCutAtHalfTheCapOrWhenOnlyRunningRecordsAreLeft) {
    RecordShelf shelf(10'000, {});
    shelf.begin("a.cast");
    // Half the cap, the marker's room within it.
    EXPECT_EQ(shelf.grow("a.cast", 5000 - kReserve).cut, Cut::kNo);
    const auto cut = shelf.grow("a.cast", 1);
    EXPECT_EQ(cut.cut, Cut::kHalfTheCap);
    EXPECT_THAT(cut.remove, IsEmpty());
    EXPECT_EQ(shelf.total(), 5000u - kReserve);

    // Two more running records: the third finds no room, and nothing running is taken away.
    shelf.begin("b.cast");
    shelf.begin("c.cast");
    EXPECT_EQ(shelf.grow("b.cast", 4000).cut, Cut::kNo);
    const auto full = shelf.grow("c.cast", 1000);
    EXPECT_EQ(full.cut, Cut::kFolderFull);
    EXPECT_THAT(full.remove, IsEmpty());
    // Once a finishes, it is what makes room.
    shelf.finish("a.cast", kReserve);
    const auto room = shelf.grow("c.cast", 1000);
    EXPECT_EQ(room.cut, Cut::kNo);
    EXPECT_THAT(room.remove, ElementsAre("a.cast"));
    EXPECT_EQ(shelf.grow("unknown.cast", 1).cut, Cut::kFolderFull);
}

TEST(RecordShelf, CapSetting) {
    const struct {
        const char* text;
        std::uint64_t bytes;  // 0: refused
    } cases[] = {
        {"1", 1u << 20},
        {"512", 512ull << 20},
        {"1048576", 1ull << 40},
        {"0", 0},
        {"1048577", 0},
        {"-1", 0},
        {"1.5", 0},
        {"1 ", 0},
        {"", 0},
        {"99999999999999999999999", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto bytes = recordCapBytes(c.text);
        if (c.bytes == 0) {
            EXPECT_EQ(std::get<std::string>(bytes), "not a whole number of MB from 1 to 1048576");
        } else {
            EXPECT_EQ(std::get<std::uint64_t>(bytes), c.bytes);
        }
    }
}

}  // namespace
}  // namespace velmo
