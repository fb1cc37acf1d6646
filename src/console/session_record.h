// A console session's record (see session_record_text.h for its lines): one new file per session
// in the folder VELMO_SESSION_LOG_DIR names, written event by event as the session relays.
//
// A record never holds the session up or ends it: each line is one write of a local file, and
// the first write that fails is logged once ("session record PATH: REASON; recording stops"),
// closes the file, and the session goes on unrecorded. Under a size cap (VELMO_SESSION_LOG_MAX_MB,
// see record_shelf.h) the oldest finished records are deleted to make room, and a record that
// would pass half the cap, or that finds no room, ends with a marker event saying it was cut.
//
// A running record can be watched (record_feed.h): every line it records, and every line it
// would have recorded after a cut or a failed write, goes to its watchers too. A watcher that
// joins is first sent the file as it stands (watch() says how many bytes of it), then the lines
// that follow, none missed and none twice.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "console/record_feed.h"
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

class RunningRecords;

// May be called from any thread; the calls are written in the order they take the lock.
class SessionRecord : public std::enable_shared_from_this<SessionRecord> {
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
    SessionRecord(const SessionRecord&) = delete;
    SessionRecord& operator=(const SessionRecord&) = delete;
    // Ends the watching of a record that was never ended, and takes it off the running list.
    ~SessionRecord();

    // Lists the record in `running` (as `name`) until it ends.
    void listIn(std::shared_ptr<RunningRecords> running, std::string name);

    // A chunk the browser sent to the controller, and console text the browser was sent.
    void browserInput(std::string_view bytes);
    void consoleText(std::string_view bytes);

    // Writes the marker event with the reason and closes the file; nothing is written after it.
    // Watchers get the marker and then learn the end.
    void end(std::string_view reason);

    // A new watcher of this record (null when the feed takes no more, or the record has ended),
    // and the bytes of the file it is first to be sent.
    struct Watch {
        RecordFeed::WatcherHandle watcher;
        std::uint64_t fileBytes = 0;
    };
    Watch watch(std::string watcherName, std::function<void()> wake);

    RecordFeed& feed() { return feed_; }
    const std::string& path() const { return path_; }
    const std::string& controller() const { return controller_; }
    const std::optional<std::string>& user() const { return user_; }

  private:
    void put(const std::string& line);
    void event(CastEvent kind, std::string_view text);
    // Under a cap: whether `line` may be written, after making room; when it may not, the record
    // is cut and closed. Called with mutex_ held.
    bool roomFor(const std::string& line);

    void unlist();

    const std::string path_;
    const std::string controller_;
    const std::optional<std::string> user_;
    const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    std::mutex mutex_;
    RecordFile file_;  // guarded by mutex_; closed after the end or a failed write
    const std::optional<Shelved> shelved_;
    bool headerWritten_ = false;   // guarded by mutex_
    std::uint64_t fileBytes_ = 0;  // guarded by mutex_: what the file holds
    bool ended_ = false;           // guarded by mutex_
    RecordFeed feed_;
    std::shared_ptr<RunningRecords> running_;  // set once, before any watcher
    std::string listedAs_;
};

// The records whose sessions run now, by file name: what the records page lists as running, and
// where a watcher finds the session it asks for. Safe to use from any thread.
class RunningRecords {
  public:
    void add(const std::string& name, std::weak_ptr<SessionRecord> record);
    void remove(const std::string& name);
    // The running record named `name`; null when none runs under that name.
    std::shared_ptr<SessionRecord> find(const std::string& name) const;
    std::set<std::string, std::less<>> names() const;

  private:
    mutable std::mutex mutex_;
    std::map<std::string, std::weak_ptr<SessionRecord>> records_;  // guarded by mutex_
};

// Opens the record of a session that has reached its controller; null when it has none.
using RecordOpener = std::function<std::shared_ptr<SessionRecord>(const SessionStart& start)>;

// Records in `folder`, each in a file of its own named by recordFileName. A session whose file
// cannot be created is logged like a failed write and goes unrecorded. With `capBytes`, the
// folder's records hold at most that many bytes (record_shelf.h), counting the records already
// there. With `running`, each record is listed there while its session runs.
RecordOpener recordsIn(std::string folder, std::optional<std::uint64_t> capBytes = std::nullopt,
                       std::shared_ptr<RunningRecords> running = nullptr);

// Why `folder` cannot take records; nullopt when a file can be created in it and removed again
// and, on POSIX, its group and others may not write in it: whoever may write there may remove
// or replace records, or take the names of the records to come (sticky bit or not). The bits are
// checked first, so nothing is written in a folder that fails. Windows folders are not checked.
std::optional<std::string> recordFolderProblem(const std::string& folder);

}  // namespace velmo
