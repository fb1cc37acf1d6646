// Which records the page lists and in what order, and the page's markup.
#include "records/record_list.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "records/records_page.h"

namespace velmo {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Local time one hour ahead of UTC, so that the local date differs late in the UTC day.
LocalTime plusOneHour(std::int64_t utc) {
    // Seconds are shifted first and then split into days and a rest, so the date and the time of
    // day come from the same shifted value. For 1797428701 (13:45:01 UTC) t is 1797432301, which
    // gives day 20803 and rest 53101, so 14:45:01 on 16 December.
    const std::int64_t t = utc + 3600;
    // Division and remainder truncate toward zero, so this split holds for times from 1970 on; an
    // earlier time would give a negative rest.
    const std::int64_t days = t / 86400, rest = t % 86400;
    const std::chrono::year_month_day date{std::chrono::sys_days(std::chrono::days(days))};
    return {static_cast<int>(date.year()),
            static_cast<int>(static_cast<unsigned>(date.month())),
            static_cast<int>(static_cast<unsigned>(date.day())),
            static_cast<int>(rest / 3600),
            static_cast<int>(rest / 60 % 60),
            static_cast<int>(rest % 60)};
}

// Keeps the order of the names, so that comparing the result with an expected vector checks the
// order as well as the selection.
std::vector<std::string> filesOf(const std::vector<ListedName>& names) {
    std::vector<std::string> files;
    for (const auto& n : names) files.push_back(n.name.file);
    return files;
}

TEST(RecordList, OrderAndFilters) {
    // Deliberately not in the order the page shows: 13:45 stands before 23:45 of the same day, so
    // the expected order must come from candidateRecords and not from the folder.
    const std::vector<std::string> folder = {
        "20261216-134501-192.0.2.10-from-192.0.2.50.cast",
        "20261216-234501-192.0.2.10-from-192.0.2.50.cast",  // 17 December, local
        "20261215-090000-192.0.2.11-from-192.0.2.50.cast",
        "20261216-134501-192.0.2.10-from-192.0.2.50-2.cast",
        "20261214-080000-fe80--1-from-192.0.2.50.cast",
        "20261217-080000-192.0.2.9-from-192.0.2.50.cast.part",  // not a record
        "notes.txt",
        "..",
    };
    // This record is older than the three of 16 December, so it can come first only because it is
    // running. The set's std::less<> must match the type that candidateRecords takes.
    const std::set<std::string, std::less<>> running = {
        "20261215-090000-192.0.2.11-from-192.0.2.50.cast"};
    // The query is written as it stands in a URL, percent escapes included. An empty list of files
    // means that the filter lets no record through.
    struct Case {
        std::string query;
        std::vector<std::string> files;
    } cases[] = {
        {"",
         {"20261215-090000-192.0.2.11-from-192.0.2.50.cast",  // running first
          "20261216-234501-192.0.2.10-from-192.0.2.50.cast",
          "20261216-134501-192.0.2.10-from-192.0.2.50.cast",
          "20261216-134501-192.0.2.10-from-192.0.2.50-2.cast",
          "20261214-080000-fe80--1-from-192.0.2.50.cast"}},
        // A part of the address; an IPv6 address matches as it is written, in any case.
        {"controller=192.0.2.1",
         {"20261215-090000-192.0.2.11-from-192.0.2.50.cast",
          "20261216-234501-192.0.2.10-from-192.0.2.50.cast",
          "20261216-134501-192.0.2.10-from-192.0.2.50.cast",
          "20261216-134501-192.0.2.10-from-192.0.2.50-2.cast"}},
        {"controller=192.0.2.11", {"20261215-090000-192.0.2.11-from-192.0.2.50.cast"}},
        {"controller=FE80%3A%3A1", {"20261214-080000-fe80--1-from-192.0.2.50.cast"}},
        {"controller=192.0.2.50", {}},  // the client is not the controller
        // The local date: 23:45 UTC is the next day an hour east.
        {"date=2026-12-17", {"20261216-234501-192.0.2.10-from-192.0.2.50.cast"}},
        {"date=2026-12-16&controller=192.0.2.10",
         {"20261216-134501-192.0.2.10-from-192.0.2.50.cast",
          "20261216-134501-192.0.2.10-from-192.0.2.50-2.cast"}},
        {"date=16.12.2026", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        // The query goes through recordFilterOf first, so each case checks the parsing and the
        // selection together. Only names are passed in, no file contents, which is why the user
        // filter has its own test below.
        const auto names = candidateRecords(folder, running, recordFilterOf(c.query), plusOneHour);
        EXPECT_EQ(filesOf(names), c.files);
    }
}

// Unlike the controller filter, which accepts a part of the address, the user filter compares the
// whole name and its case.
TEST(RecordList, UserFilterIsExact) {
    RecordSummary alice;
    alice.user = "alice";
    // The user stays unset here, as in a record whose title names nobody.
    RecordSummary nobody;
    EXPECT_TRUE(userMatches(alice, recordFilterOf("user=alice")));
    // An empty value, as a form sends for a field left blank, is no filter, so even a record
    // without a user passes.
    EXPECT_TRUE(userMatches(nobody, recordFilterOf("user=")));
    EXPECT_FALSE(userMatches(alice, recordFilterOf("user=ali")));
    EXPECT_FALSE(userMatches(alice, recordFilterOf("user=Alice")));
    // Once a user is asked for, a record that names none is left out.
    EXPECT_FALSE(userMatches(nobody, recordFilterOf("user=alice")));
}

// Builds a summary without a file, for the page tests. The user and the ending are free text so
// that a test can put markup in them; the duration and the size are the same for every row.
RecordSummary row(const std::string& file, bool running, std::string user, std::string ended) {
    RecordSummary r;
    // The optional is dereferenced unchecked, so callers must pass a valid record name.
    r.name = *parseRecordName(file);
    r.startLocal = plusOneHour(r.name.startUtc);
    r.running = running;
    r.user = std::move(user);
    r.ended = std::move(ended);
    // Shown as 1:02:05: 3600 + 120 + 5 seconds, with the fraction dropped. The size below is 1.5
    // times 1024 bytes, shown as 1.5 KiB.
    r.duration = 3725.9;
    r.size = 1536;
    return r;
}

// Markup is put in three places, the user, the ending and the filter's text, because each reaches
// the page by its own path and must be escaped there.
TEST(RecordsPage, RowsLinksAndEscaping) {
    const std::vector<RecordSummary> rows = {
        row("20261216-134501-192.0.2.10-from-192.0.2.50.cast", true, "<b>eve</b>", "running"),
        row("20261215-090000-192.0.2.11-from-192.0.2.50-2.cast", false, "bob",
            "x\" onmouseover=\"alert(1)"),
    };
    RecordFilter filter;
    // Unescaped, the quote and bracket would close the value attribute of the filter's input field
    // and open a script element.
    filter.controller = "\"><script>";
    const std::string page = renderRecordsPage(rows, filter, false);
    EXPECT_THAT(page, HasSubstr("<meta charset=\"utf-8\" />"));
    // The tag is searched for without attributes, so the page's own script element with its src
    // does not match.
    EXPECT_THAT(page, Not(HasSubstr("<script>")));
    EXPECT_THAT(page, Not(HasSubstr("<b>eve")));
    EXPECT_THAT(page, HasSubstr("&lt;b&gt;eve&lt;/b&gt;"));
    // A bare quote would matter in an attribute, so the ending must not appear with its quote as
    // given.
    EXPECT_THAT(page, Not(HasSubstr("x\" onmouseover")));
    EXPECT_THAT(page, HasSubstr("value=\"&#34;&gt;&lt;script&gt;\""));
    // The start: UTC for scripts, the service's local time for people.
    EXPECT_THAT(page,
                HasSubstr("<time datetime=\"2026-12-16T13:45:01Z\">2026-12-16 14:45:01</time>"));
    EXPECT_THAT(page, HasSubstr("<td>1:02:05</td><td>1.5 KiB</td>"));
    // Replay and download for every record, watch for the running one only.
    const std::string running = "20261216-134501-192.0.2.10-from-192.0.2.50.cast";
    const std::string done = "20261215-090000-192.0.2.11-from-192.0.2.50-2.cast";
    for (const std::string& file : {running, done}) {
        EXPECT_THAT(page, HasSubstr("data-record=\"/records/" + file + "\""));
        EXPECT_THAT(page, HasSubstr("<a href=\"/records/" + file + "\" download="));
    }
    EXPECT_THAT(page, HasSubstr("href=\"/audit/watch.html?record=" + running + "\">Watch</a>"));
    EXPECT_THAT(page, Not(HasSubstr("watch.html?record=" + done)));
    // The page keeps the order of the rows it is given; sorting is done earlier, by
    // candidateRecords. If the first name were missing, find would give npos, the largest value,
    // and the check would fail.
    EXPECT_LT(page.find(running), page.find(done));
    EXPECT_THAT(page, HasSubstr("2 records."));
    // No inline script: only the page's own files.
    EXPECT_THAT(page, HasSubstr("<script src=\"/audit/records.js\" defer></script>"));
}

TEST(RecordsPage, SaysWhenRowsWereLeftOut) {
    const std::vector<RecordSummary> rows = {
        row("20261216-134501-192.0.2.10-from-192.0.2.50.cast", false, "bob", "done")};
    // The last argument says that rows were left out, and the number in the text counts the rows
    // shown, here one.
    EXPECT_THAT(renderRecordsPage(rows, {}, true), HasSubstr("The newest 1 matching records"));
    EXPECT_THAT(renderRecordsPage({}, {}, false), HasSubstr("No records match."));
}

TEST(RecordsPage, Texts) {
    EXPECT_EQ(durationText(0), "0:00");
    // Fractions are cut, not rounded: 59.99 would otherwise become a minute.
    EXPECT_EQ(durationText(59.99), "0:59");
    EXPECT_EQ(durationText(3600), "1:00:00");
    // A negative duration is shown as zero, not with a minus sign.
    EXPECT_EQ(durationText(-1), "0:00");
    EXPECT_EQ(sizeText(0), "0 B");
    // The last size shown in plain bytes; units are steps of 1024.
    EXPECT_EQ(sizeText(1023), "1023 B");
    // 3 shifted by 20 bits is 3145728 bytes, exactly three times 1048576, and still gets its one
    // decimal.
    EXPECT_EQ(sizeText(3u << 20), "3.0 MiB");
    EXPECT_EQ(isoUtcText(0), "1970-01-01T00:00:00Z");
    EXPECT_EQ(isoUtcText(1797428701), "2026-12-16T13:45:01Z");
}

}  // namespace
}  // namespace velmo
