// The records page (GET /records/): a filter form and a table of records, with a replay area the
// page's own script (audit/records.js) fills with asciinema-player. Pure: summaries in, UTF-8
// HTML out; every text from a file or a query is escaped. The page carries no inline script.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "records/record_list.h"
#include "records/record_summary.h"

namespace velmo {

// `rows` in page order; `more` when matches beyond them were left out (the page says it shows
// the newest `rows.size()`).
std::string renderRecordsPage(const std::vector<RecordSummary>& rows, const RecordFilter& filter,
                              bool more);

// Seconds as "m:ss" or "h:mm:ss" (whole seconds, rounded down).
std::string durationText(double seconds);

// Bytes as "512 B", "1.5 KiB", "3.0 MiB", "1.2 GiB".
std::string sizeText(std::uint64_t bytes);

// "2026-12-16T13:45:01Z" of seconds since 1970.
std::string isoUtcText(std::int64_t utcSeconds);

}  // namespace velmo
