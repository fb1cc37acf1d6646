// A console session's record (see session_record_text.h for its lines): one new file per session
// in the folder VELMO_SESSION_LOG_DIR names, written event by event as the session relays.
//
// A record never holds the session up or ends it: each line is one write of a local file, and
// the first write that fails is logged once ("session record PATH: REASON; recording stops"),
// closes the file, and the session goes on unrecorded. Under a size cap (VELMO_SESSION_LOG_MAX_MB,
// see record_shelf.h) the oldest finished records are deleted to make room, and a record that
// would pass half the cap, or that finds no room, ends with a marker event saying it was cut.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/running_names.h"
#include "console/record_shelf.h"
#include "console/session_record_file.h"
#include "console/session_record_text.h"

namespace velmo {

// Who a session connects, known once its telnet connection is open.
struct SessionStart {
    RecordClock::time_point when;
    std::string controller;           // the address the telnet connection reached
    std::string client;               // the browser's address
    std::optional<std::string> user;  // the account, when the service has accounts
    CastSize size;                    // the terminal's, as the page reported it
};

// May be called from any thread; the calls are written in the order they take the lock.
class SessionRecord {
  public:
    // Where a capped record keeps its count: the folder's shelf, and the folder to delete the
    // shelf's old records from.
    struct Shelved {
        std::shared_ptr<RecordShelf> shelf;
        std::string folder;
        std::string name;  // this record's file name
    };

    // Writes the header line to `file`; `path` names the file in log lines. Event times count
    // from here.
    SessionRecord(std::string path, RecordFile file, const SessionStart& start,
                  std::optional<Shelved> shelved = std::nullopt);

    // Keeps `running` (this record's name marked running) until end() or destruction.
    void markRunning(RunningNames::Mark running);

    // A chunk the browser sent to the controller, and console text the browser was sent.
    void browserInput(std::string_view bytes);
    void consoleText(std::string_view bytes);

    // Writes the marker event with the reason and closes the file; nothing is written after it.
    void end(std::string_view reason);

  private:
    void put(const std::string& line);
    void event(CastEvent kind, std::string_view text);
    // Under a cap: whether `line` may be written, after making room; when it may not, the record
    // is cut and closed. Called with mutex_ held.
    bool roomFor(const std::string& line);

    const std::string path_;
    const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    std::mutex mutex_;
    RecordFile file_;  // guarded by mutex_; closed after the end or a failed write
    const std::optional<Shelved> shelved_;
    bool headerWritten_ = false;  // guarded by mutex_
    RunningNames::Mark running_;  // guarded by mutex_
};

// Opens the record of a session that has reached its controller; null when it has none.
using RecordOpener = std::function<std::unique_ptr<SessionRecord>(const SessionStart& start)>;

// Records in `folder`, each in a file of its own named by recordFileName. A session whose file
// cannot be created is logged like a failed write and goes unrecorded. With `capBytes`, the
// folder's records hold at most that many bytes (record_shelf.h), counting the records already
// there. With `running`, each record's file name is marked there while its session lasts (from
// its creation to its end marker), so that readers of the folder can tell running records.
RecordOpener recordsIn(std::string folder, std::optional<std::uint64_t> capBytes = std::nullopt,
                       std::shared_ptr<RunningNames> running = nullptr);

// Why `folder` cannot take records; nullopt when a file can be created in it and removed again
// and, on POSIX, its group and others may not write in it: whoever may write there may remove
// or replace records, or take the names of the records to come (sticky bit or not). The bits are
// checked first, so nothing is written in a folder that fails. Windows folders are not checked.
std::optional<std::string> recordFolderProblem(const std::string& folder);

}  // namespace velmo
