// The answers under /records/, for auditors (the router lets no one else in):
//   GET /records/ (or /records)  the records page (records_page.h), filtered by its query
//   GET /records/NAME            a record file as a download, NAME a record file name
//                                (record_name.h); any other name is 404, so no path can be named
//   anything else under /records/  404
// A download streams the file in blocks from its own read handle, up to the size it had when
// opened, so a record still being written is served as it was then and its writer never waits.
// The page reads of each record only its first line and its last kTailBytes.
#pragma once

#include <functional>
#include <set>
#include <string>

#include "http/http_server.h"

namespace velmo {

struct RecordsSettings {
    std::string folder;  // VELMO_SESSION_LOG_DIR
    // The names of the records whose sessions run now; empty: none runs.
    std::function<std::set<std::string, std::less<>>()> runningNow;
};

// The handler; safe to call from every connection's task at once (it shares only `settings`).
HttpHandler recordsHandler(RecordsSettings settings);

}  // namespace velmo
