#include "discovery/mac_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velmo {
namespace {

TEST(MacCache, RecordThenFind) {
    MacCache cache;
    EXPECT_EQ(cache.serialFor("00:1a:2b:3c:4d:5e"), std::nullopt);
    cache.record("00:1a:2b:3c:4d:5e", "K1000010");
    cache.record("00:1a:2b:3c:4d:60", "K1000011");
    EXPECT_EQ(cache.serialFor("00:1a:2b:3c:4d:5e"), "K1000010");
    EXPECT_EQ(cache.serialFor("00:1a:2b:3c:4d:60"), "K1000011");
}

TEST(MacCache, KeysCompareByExactBytes) {
    MacCache cache;
    // Keys are stored as the table showed them: no case folding, no separator rewriting, and a
    // CR or an embedded NUL is part of the key.
    cache.record("00:1A:2B:3C:4D:5E", "K1UPPER");
    cache.record("00:1a:2b:3c:4d:5e\r", "K1CR");
    cache.record(std::string_view("00:1a\0", 6), "K1NUL");
    cache.record("", "K1EMPTY");
    struct Case {
        std::string key;
        std::optional<std::string> serial;
    };
    const Case cases[] = {
        {"00:1A:2B:3C:4D:5E", "K1UPPER"},
        {"00:1a:2b:3c:4d:5e", std::nullopt},
        {"00-1A-2B-3C-4D-5E", std::nullopt},
        {"00:1a:2b:3c:4d:5e\r", "K1CR"},
        {"00:1a:2b:3c:4d:5e ", std::nullopt},
        {"00:1A:2B:3C:4D:5", std::nullopt},  // a prefix of a key
        {std::string("00:1a\0", 6), "K1NUL"},
        {"00:1a", std::nullopt},
        {"", "K1EMPTY"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(cache.serialFor(c.key), c.serial);
    }
}

TEST(MacCache, RecordReplacesTheSerial) {
    MacCache cache;
    cache.record("00:1a:2b:3c:4d:5e", "K1000010");
    cache.record("00:1a:2b:3c:4d:5e", "K1000012");
    EXPECT_EQ(cache.serialFor("00:1a:2b:3c:4d:5e"), "K1000012");
    cache.record("00:1a:2b:3c:4d:5e", "");  // a short serial replaces too
    EXPECT_EQ(cache.serialFor("00:1a:2b:3c:4d:5e"), "");
}

TEST(MacCache, RecordCopiesTheViewedBytes) {
    // The table handler records views into a receive buffer that the next datagram
    // overwrites; the cache must keep its own copy of exactly the viewed bytes.
    MacCache cache;
    std::string buffer = "00:1a:2b:3c:4d:5e  K1000010\nrest";
    cache.record(std::string_view(buffer).substr(0, 17), std::string_view(buffer).substr(19, 8));
    buffer.assign(buffer.size(), 'x');
    EXPECT_EQ(cache.serialFor("00:1a:2b:3c:4d:5e"), "K1000010");
    EXPECT_EQ(cache.serialFor("00:1a:2b:3c:4d:5e  K1000010"), std::nullopt);
}

// A distinct address per writer and number: 00:1a:<writer>:<high>:<low>:5e.
std::string macNumber(int writer, int i) {
    constexpr char kHex[] = "0123456789abcdef";
    std::string text = "00:1a:";
    for (const int byte : {writer, i / 256, i % 256}) {
        text += kHex[(byte >> 4) & 0xF];
        text += kHex[byte & 0xF];
        text += ':';
    }
    return text + "5e";
}

std::string serialOf(int writer) {
    return "K1" + std::to_string(100000 + writer);
}

TEST(MacCache, ConcurrentRecordsAndReads) {
    // Writers record their own addresses and all fight over one shared address, while readers
    // look everything up. No entry may be lost, and a read sees either no entry or a whole
    // serial that some writer recorded for that address.
    constexpr int kWriters = 4;
    constexpr int kReaders = 3;
    constexpr int kPerWriter = 5000;
    const std::string shared = "00:00:00:00:00:01";
    std::vector<std::string> serials;
    for (int w = 0; w < kWriters; ++w) serials.push_back(serialOf(w));
    const auto isWriterSerial = [&](const std::string& serial) {
        return std::find(serials.begin(), serials.end(), serial) != serials.end();
    };
    MacCache cache;
    std::atomic<int> writersLeft{kWriters};
    std::atomic<int> badReads{0};

    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([&, w] {
            for (int i = 0; i < kPerWriter; ++i) {
                cache.record(macNumber(w, i), serials[w]);
                cache.record(shared, serials[w]);
            }
            --writersLeft;
        });
    }
    for (int r = 0; r < kReaders; ++r) {
        threads.emplace_back([&, r] {
            int i = r;
            do {
                const int w = i % kWriters;
                const auto own = cache.serialFor(macNumber(w, (i / kWriters) % kPerWriter));
                if (own && *own != serials[w]) ++badReads;
                const auto fought = cache.serialFor(shared);
                if (fought && !isWriterSerial(*fought)) ++badReads;
                ++i;
            } while (writersLeft.load() > 0);
        });
    }
    for (auto& thread : threads) thread.join();

    EXPECT_EQ(badReads.load(), 0);
    int lost = 0;
    for (int w = 0; w < kWriters; ++w) {
        for (int i = 0; i < kPerWriter; ++i) {
            if (cache.serialFor(macNumber(w, i)) != serials[w]) ++lost;
        }
    }
    EXPECT_EQ(lost, 0);
    const auto last = cache.serialFor(shared);
    ASSERT_TRUE(last.has_value());
    EXPECT_TRUE(isWriterSerial(*last)) << *last;
}

}  // namespace
}  // namespace velmo
