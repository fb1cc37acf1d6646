// Which records the records page lists, and in what order: pure decisions over file names and
// summaries; the I/O side reads the folder and the files.
//
// The page lists running records first, then the others newest first (a record's name sorts by
// its UTC start), at most kMaxListed of them: the newest matches. Filters, each ignored when
// empty:
//   controller  a part of the controller's address, in any case ("192.0.2" or "FE80::1"); the
//               address is compared as record names spell it, so an IPv6 address's ':' matches
//   user        the user name exactly
//   date        YYYY-MM-DD: the start's local date, as the page shows it
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/local_time.h"
#include "records/record_name.h"
#include "records/record_summary.h"

namespace velmo {

inline constexpr std::size_t kMaxListed = 500;

struct RecordFilter {
    std::string controller;
    std::string user;
    std::string date;
};

// The filter a page's query gives ("controller=..&user=..&date=.."); other names are ignored.
RecordFilter recordFilterOf(std::string_view rawQuery);

// "YYYY-MM-DD" of a local time.
std::string localDateText(const LocalTime& time);

// A record the folder holds, as its name says, before its file is read.
struct ListedName {
    RecordName name;
    LocalTime startLocal{};
    bool running = false;
};

// The records of `files` (every other name dropped) that `filter`'s controller and date keep, in
// page order. `localTimeOf` gives a start's local time; `running` names the running records.
template <class LocalTimeOf>
std::vector<ListedName> candidateRecords(const std::vector<std::string>& files,
                                         const std::set<std::string, std::less<>>& running,
                                         const RecordFilter& filter, LocalTimeOf localTimeOf);

// Whether `summary` passes the user filter (the one its file must be read for).
bool userMatches(const RecordSummary& summary, const RecordFilter& filter);

// Whether `name` passes the controller and date filters.
bool nameMatches(const ListedName& name, const RecordFilter& filter);

// Puts `names` in page order: running first, then newest first.
void sortForPage(std::vector<ListedName>& names);

template <class LocalTimeOf>
std::vector<ListedName> candidateRecords(const std::vector<std::string>& files,
                                         const std::set<std::string, std::less<>>& running,
                                         const RecordFilter& filter, LocalTimeOf localTimeOf) {
    std::vector<ListedName> names;
    for (const std::string& file : files) {
        auto name = parseRecordName(file);
        if (!name) continue;
        ListedName listed{std::move(*name), {}, running.contains(file)};
        listed.startLocal = localTimeOf(listed.name.startUtc);
        if (nameMatches(listed, filter)) names.push_back(std::move(listed));
    }
    sortForPage(names);
    return names;
}

}  // namespace velmo
