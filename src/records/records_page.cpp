/*
 * Renders summaries and the current filter as one HTML string, built from top to bottom: fixed
 * head, filter form, count line, table and replay area. The small formatters turn seconds, bytes
 * and times into text, and they accept odd values because durations come from files that may be
 * damaged. Text from records and filters passes through htmlEscape on its way into the page, while
 * labels and markup are literals. Nothing is kept between calls.
 */
#include "records/records_page.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "common/html_escape.h"

namespace velmo {
namespace {

// Deferred scripts run in document order after parsing, so the player library is loaded before
// records.js, and both find the whole page in place.
constexpr std::string_view kPageTop =
    "<!DOCTYPE html>\n"
    "<html lang=\"en\">\n"
    "<head>\n"
    "  <meta charset=\"utf-8\" />\n"
    "  <title>Session records</title>\n"
    "  <link rel=\"stylesheet\" href=\"/audit/vendor/asciinema-player.css\" />\n"
    "  <link rel=\"stylesheet\" href=\"/audit/records.css\" />\n"
    "  <script src=\"/audit/vendor/asciinema-player.min.js\" defer></script>\n"
    "  <script src=\"/audit/records.js\" defer></script>\n"
    "</head>\n"
    "<body>\n"
    "<h1>Session records</h1>\n";

constexpr std::string_view kReplayArea =
    "<section id=\"replay\" hidden>\n"
    "  <h2>Replay: <span id=\"replay-name\"></span></h2>\n"
    "  <form id=\"search\" class=\"search\">\n"
    "    <input type=\"search\" id=\"search-text\" placeholder=\"Text in the console output\" />\n"
    "    <button type=\"submit\">Find next</button>\n"
    "    <span id=\"search-status\" role=\"status\"></span>\n"
    "    <label>Speed <select id=\"speed\">"
    "<option value=\"0.5\">0.5\u00d7</option><option value=\"1\" selected>1\u00d7</option>"
    "<option value=\"2\">2\u00d7</option><option value=\"4\">4\u00d7</option>"
    "<option value=\"8\">8\u00d7</option></select></label>\n"
    "  </form>\n"
    "  <div id=\"player\"></div>\n"
    "</section>\n";

// The width is a minimum: 3 gives "03", while 123 stays "123". The buffer holds the longest long
// long with its sign.
std::string twoDigits(long long n) {
    char text[24];
    std::snprintf(text, sizeof text, "%02lld", n);
    return text;
}

std::string localText(const LocalTime& t) {
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day,
                  t.hour, t.minute, t.second);
    return text;
}

// Only `value` is escaped; label, name and type go in as given, so pass literals for them and
// never text from a request.
std::string filterInput(std::string_view label, std::string_view name, std::string_view type,
                        const std::string& value) {
    return "  <label>" + std::string(label) + " <input type=\"" + std::string(type) + "\" name=\"" +
           std::string(name) + "\" value=\"" + htmlEscape(value) + "\" /></label>\n";
}

std::string row(const RecordSummary& r) {
    // Escaped once here and then reused in the link and the data attributes; escaping it again
    // further down would garble names that contain an escaped character.
    const std::string file = htmlEscape(r.name.file);
    const std::string href = "/records/" + file;
    std::string html = r.running ? "<tr class=\"running\">" : "<tr>";
    html += "<td>" + htmlEscape(r.name.controller) + "</td>";
    html += "<td>" + htmlEscape(r.name.client) + "</td>";
    html += "<td>" + htmlEscape(r.user.value_or("")) + "</td>";
    // The attribute carries UTC for scripts and the visible text carries the service's local time;
    // both stand for the record's start.
    html += "<td><time datetime=\"" + isoUtcText(r.name.startUtc) + "\">" +
            localText(r.startLocal) + "</time></td>";
    html += "<td>" + durationText(r.duration) + "</td>";
    html += "<td>" + sizeText(r.size) + "</td>";
    html += "<td>" + htmlEscape(r.ended) + "</td>";
    html += "<td class=\"actions\"><button type=\"button\" class=\"replay\" data-record=\"" + href +
            "\" data-name=\"" + file + "\">Replay</button> <a href=\"" + href + "\" download=\"" +
            file + "\">Download</a>";
    if (r.running) html += " <a href=\"/audit/watch.html?record=" + file + "\">Watch</a>";
    html += "</td></tr>\n";
    return html;
}

}  // namespace

std::string durationText(double seconds) {
    // A duration can be any number a file held. NaN, infinity and negatives show as 0:00, and the
    // cap of 1e12 comes before the cast because converting a double too large for long long is
    // undefined.
    const auto whole =
        std::isfinite(seconds) && seconds > 0 ? static_cast<long long>(std::min(seconds, 1e12)) : 0;
    // For 3725.9 the whole part is 3725, giving h = 1, m = 62 % 60 = 2 and s = 5, so "1:02:05".
    // For 65 the hour is zero and is left out: "1:05".
    const long long h = whole / 3600, m = whole / 60 % 60, s = whole % 60;
    if (h > 0) return std::to_string(h) + ":" + twoDigits(m) + ":" + twoDigits(s);
    return std::to_string(m) + ":" + twoDigits(s);
}

std::string sizeText(std::uint64_t bytes) {
    if (bytes < 1024) return std::to_string(bytes) + " B";
    constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
    // The first division has already been made, so unit 0 is KiB: 1536 gives 1.5 KiB. Three MiB
    // starts as 3072, is divided once more and gives "3.0 MiB".
    double value = static_cast<double>(bytes) / 1024;
    std::size_t unit = 0;
    // The second condition keeps the index inside the table; sizes past the last unit simply show
    // a larger number of TiB.
    while (value >= 1024 && unit + 1 < std::size(kUnits)) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
    return text;
}

std::string isoUtcText(std::int64_t utcSeconds) {
    const std::chrono::sys_seconds at{std::chrono::seconds(utcSeconds)};
    // Rounding down, not toward zero, keeps the time of day non-negative for moments before 1970:
    // -1 falls on 1969-12-31 with 23:59:59 left over.
    const auto day = std::chrono::floor<std::chrono::days>(at);
    const std::chrono::year_month_day date{day};
    const std::chrono::hh_mm_ss time{at - day};
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02lld:%02lld:%02lldZ",
                  static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), static_cast<long long>(time.hours().count()),
                  static_cast<long long>(time.minutes().count()),
                  static_cast<long long>(time.seconds().count()));
    return text;
}

std::string renderRecordsPage(const std::vector<RecordSummary>& rows, const RecordFilter& filter,
                              bool more) {
    std::string html(kPageTop);
    html += "<form class=\"filters\" method=\"get\" action=\"/records/\">\n";
    // The filter's current values are put back into the form, so the user sees what the list was
    // narrowed by and can change one field while keeping the others.
    html += filterInput("Controller", "controller", "text", filter.controller);
    html += filterInput("User", "user", "text", filter.user);
    html += filterInput("Date", "date", "date", filter.date);
    html += "  <button type=\"submit\">Filter</button> <a href=\"/records/\">All</a>\n</form>\n";
    if (rows.empty()) {
        html += "<p id=\"count\">No records match.</p>\n";
    } else if (more) {
        html += "<p id=\"count\">The newest " + std::to_string(rows.size()) +
                " matching records; narrow the filters to see older ones.</p>\n";
    } else {
        html += "<p id=\"count\">" + std::to_string(rows.size()) +
                (rows.size() == 1 ? " record.</p>\n" : " records.</p>\n");
    }
    if (!rows.empty()) {
        html +=
            "<table id=\"records\">\n<thead><tr><th>Controller</th><th>Client</th><th>User</th>"
            "<th>Start</th><th>Duration</th><th>Size</th><th>Ended</th><th></th></tr></thead>\n"
            "<tbody>\n";
        for (const RecordSummary& r : rows) html += row(r);
        html += "</tbody>\n</table>\n";
    }
    // Added even when no row matched, so the page's script finds the same elements on every page.
    html += kReplayArea;
    html += "</body>\n</html>\n";
    return html;
}

}  // namespace velmo
