/*
 * Turns a page's query into a filter, tests records against it and orders them. The controller and
 * date tests need only the file name, so candidateRecords applies them before a file is read; the
 * user test needs the record's summary.
 */
#include "records/record_list.h"

#include <algorithm>
#include <cstdio>

#include "common/ascii.h"
#include "common/record_name_part.h"
#include "common/url_query.h"

namespace velmo {

RecordFilter recordFilterOf(std::string_view rawQuery) {
    RecordFilter filter;
    for (auto& [name, value] : parseQuery(rawQuery)) {
        // When a name comes more than once, the last pair parseQuery gives wins.
        if (name == "controller") filter.controller = std::move(value);
        if (name == "user") filter.user = std::move(value);
        if (name == "date") filter.date = std::move(value);
    }
    return filter;
}

std::string localDateText(const LocalTime& time) {
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", time.year, time.month, time.day);
    return text;
}

bool nameMatches(const ListedName& name, const RecordFilter& filter) {
    if (!filter.controller.empty()) {
        const std::string wanted = lowerAscii(recordNamePart(filter.controller));
        if (lowerAscii(name.name.controller).find(wanted) == std::string::npos) return false;
    }
    return filter.date.empty() || localDateText(name.startLocal) == filter.date;
}

bool userMatches(const RecordSummary& summary, const RecordFilter& filter) {
    return filter.user.empty() || summary.user == filter.user;
}

// File names begin with a fixed-width UTC stamp, so comparing them as text in descending order
// puts the newest first.
void sortForPage(std::vector<ListedName>& names) {
    std::sort(names.begin(), names.end(), [](const ListedName& a, const ListedName& b) {
        if (a.running != b.running) return a.running;
        return a.name.file > b.name.file;
    });
}

}  // namespace velmo
