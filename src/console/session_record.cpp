/*
 * Records a console session into a file of its own while feeding the same lines to live watchers.
 * The opener from recordsIn creates the file, builds the record, whose constructor puts the header
 * line, and lists it as running. A relayed chunk then becomes a line that put() offers to
 * roomFor(), writes and publishes, all under mutex_, so file and feed agree on the order. The end
 * marker takes its own way through end(), after which put() drops whatever comes. Once a cut or a
 * failed write has closed the file, lines go to the feed alone.
 */
#include "console/session_record.h"

#include <filesystem>

#include "common/file_permissions.h"
#include "common/logger.h"
#include "metrics/service_metrics.h"

namespace velmo {
namespace {

// The markers that end a record the size cap cuts.
constexpr std::string_view kCutAtHalfText = "record cut: it reached half of the records' size cap";
constexpr std::string_view kCutFullText = "record cut: the records folder is full";

// Going through u8string makes the path's bytes read as UTF-8 on Windows too. A removal that fails
// is passed over.
void removeFile(const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove(std::filesystem::path(std::u8string(path.begin(), path.end())),
                            ignored);
}

// Names tried for sessions of the same pair that start in the same second.
constexpr unsigned kNameAttempts = 100;

std::string inFolder(const std::string& folder, std::string_view name) {
    const bool separated = !folder.empty() && (folder.back() == '/' || folder.back() == '\\');
    return folder + (separated ? "" : "/") + std::string(name);
}

// put() and end() call this after releasing mutex_, so a failed write is logged without holding up
// other callers.
void logRecordFailure(const std::string& path, const std::error_code& ec) {
    metrics::serviceMetrics().recordsFailed.add();
    logLine("session record " + path + ": " + ec.message() + "; recording stops");
}

}  // namespace

SessionRecord::SessionRecord(std::string path, RecordFile file, const SessionStart& start,
                             std::optional<Shelved> shelved)
    : path_(std::move(path)),
      controller_(start.controller),
      user_(start.user),
      file_(std::move(file)),
      shelved_(std::move(shelved)) {
    // The shelf must know the name before the header's put(), which already asks it for room under
    // that name.
    if (shelved_) shelved_->shelf->begin(shelved_->name);
    put(castHeaderLine(start.when, start.size, start.controller, start.client, start.user));
}

SessionRecord::~SessionRecord() {
    feed_.end();
    unlist();
}

// weak_from_this() needs a shared_ptr that owns the record, so this cannot move into the
// constructor; recordsIn calls it right after make_shared. The list holds a weak pointer and does
// not keep the record alive.
void SessionRecord::listIn(std::shared_ptr<RunningRecords> running, std::string name) {
    running_ = std::move(running);
    listedAs_ = std::move(name);
    running_->add(listedAs_, weak_from_this());
}

void SessionRecord::unlist() {
    if (running_) running_->remove(listedAs_);
}

// Joining the feed and reading fileBytes_ under one lock puts each line on one side of the join:
// it is counted in the file's bytes or published to the new watcher. One that joins at 300 bytes
// is sent those 300 from the file, and the next line by the feed.
SessionRecord::Watch SessionRecord::watch(std::string watcherName, std::function<void()> wake) {
    const std::lock_guard lock(mutex_);
    if (ended_) return {};
    return {feed_.join(std::move(watcherName), std::move(wake)), fileBytes_};
}

void SessionRecord::event(CastEvent kind, std::string_view text) {
    // The steady clock keeps event times right when the system's date is changed during a session.
    const auto since = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - started_);
    put(castEventLine(since, kind, text));
}

void SessionRecord::browserInput(std::string_view bytes) {
    event(CastEvent::input, bytes);
}

void SessionRecord::consoleText(std::string_view bytes) {
    event(CastEvent::output, bytes);
}

void SessionRecord::end(std::string_view reason) {
    const auto since = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - started_);
    std::string line = castEventLine(since, CastEvent::marker, reason);
    std::error_code ec;
    bool written = false;
    {
        const std::lock_guard lock(mutex_);
        // A second call stops here, so the marker is published once and the first reason stands.
        if (ended_) return;
        ended_ = true;
        // The marker takes the room every running record keeps for it.
        line.resize(std::min<std::size_t>(line.size(), RecordShelf::kMarkerReserve));
        // roomFor() is not asked: the marker uses its reserve, so no old record is deleted for it.
        // After a cut or a failed write the file is closed already, and the marker goes to the
        // watchers only.
        if (file_.isOpen()) {
            ec = file_.write(line);
            file_.close();
            written = !ec;
            if (written) fileBytes_ += line.size();
            if (shelved_) shelved_->shelf->finish(shelved_->name, written ? line.size() : 0);
        }
        feed_.publish(line);
        feed_.end();
    }
    // Done after mutex_ is released, so this lock and the running list's are not held together.
    unlist();
    if (written) metrics::serviceMetrics().recordBytesWritten.add(line.size());
    if (ec) logRecordFailure(path_, ec);
}

bool SessionRecord::roomFor(const std::string& line) {
    if (!shelved_) return true;
    const RecordShelf::Decision decision = shelved_->shelf->grow(shelved_->name, line.size());
    // Old records go before the line is written, so room is made first. This happens even when the
    // decision is to cut.
    for (const std::string& old : decision.remove) removeFile(inFolder(shelved_->folder, old));
    if (decision.cut == RecordShelf::Cut::kNo) {
        // The first line let through is the header, since the constructor puts it before any event
        // can come.
        headerWritten_ = true;
        return true;
    }
    const std::string_view why =
        decision.cut == RecordShelf::Cut::kHalfTheCap ? kCutAtHalfText : kCutFullText;
    std::error_code ec;
    std::size_t written = 0;
    if (headerWritten_) {
        // A record that has begun ends with a marker, in the room kept for it.
        const auto since = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - started_);
        const std::string marker = castEventLine(since, CastEvent::marker, why);
        ec = file_.write(marker);
        written = ec ? 0 : marker.size();
        // Counted so that a watcher joining later is sent this marker with the rest of the file.
        // Watchers already there do not get it: for them the session goes on.
        fileBytes_ += written;
        file_.close();
    } else {
        // One that has not (no room even for its header) leaves no file.
        file_.close();
        // The file is closed first because Windows does not delete one that is open without delete
        // sharing. fileBytes_ is still 0 here.
        removeFile(path_);
    }
    shelved_->shelf->finish(shelved_->name, written);
    metrics::serviceMetrics().recordsCut.add();
    if (written != 0) metrics::serviceMetrics().recordBytesWritten.add(written);
    logLine("session record " + path_ + ": " + std::string(why) + "; recording stops");
    return false;
}

void SessionRecord::put(const std::string& line) {
    std::error_code ec;
    {
        const std::lock_guard lock(mutex_);
        if (ended_) return;
        // The order matters: a closed file never reaches roomFor(), so a record is cut once at
        // most.
        if (file_.isOpen() && roomFor(line)) {
            ec = file_.write(line);
            if (ec) {
                // Closing makes later calls skip the file, which is why a write failure is logged
                // only once.
                file_.close();
                if (shelved_) shelved_->shelf->finish(shelved_->name, 0);
            } else {
                fileBytes_ += line.size();
                metrics::serviceMetrics().recordBytesWritten.add(line.size());
            }
        }
        // Watchers see the session whether or not its file could take the line.
        feed_.publish(line);
    }
    if (ec) logRecordFailure(path_, ec);
}

// The records in `folder` now (its ".cast" files) and their sizes.
std::vector<RecordShelf::Stored> storedRecords(const std::string& folder) {
    // Directory order is unspecified, so the result says nothing of the records' age. A folder
    // that cannot be opened gives an empty list, and a file whose size cannot be read is left out.
    std::vector<RecordShelf::Stored> records;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(
             std::filesystem::path(std::u8string(folder.begin(), folder.end())), ec)) {
        std::error_code status;
        if (entry.path().extension() != ".cast" || !entry.is_regular_file(status)) continue;
        const auto size = entry.file_size(status);
        if (status) continue;
        const std::u8string name = entry.path().filename().u8string();
        records.push_back({std::string(name.begin(), name.end()), size});
    }
    return records;
}

RecordOpener recordsIn(std::string folder, std::optional<std::uint64_t> capBytes,
                       std::shared_ptr<RunningRecords> running) {
    std::shared_ptr<RecordShelf> shelf;
    // The folder is scanned once, here, and all sessions of this opener share the one shelf. The
    // scan must come before `folder` is moved into the lambda.
    if (capBytes) shelf = std::make_shared<RecordShelf>(*capBytes, storedRecords(folder));
    return [folder = std::move(folder), shelf, running](const SessionStart& start) {
        std::string path;
        std::error_code ec;
        // create() tests and takes a name in one step, so two sessions cannot get the same file.
        // The second of a pair in one second fails on the plain name and gets "-2"; any error but
        // file_exists ends the search at once.
        for (unsigned attempt = 1; attempt <= kNameAttempts; ++attempt) {
            const std::string name =
                recordFileName(start.when, start.controller, start.client, attempt);
            path = inFolder(folder, name);
            RecordFile file = RecordFile::create(path, ec);
            if (!ec) {
                metrics::serviceMetrics().recordsWritten.add();
                std::optional<SessionRecord::Shelved> shelved;
                if (shelf) shelved = SessionRecord::Shelved{shelf, folder, name};
                auto record = std::make_shared<SessionRecord>(path, std::move(file), start,
                                                              std::move(shelved));
                if (running) record->listIn(running, name);
                return record;
            }
            if (ec != std::errc::file_exists) break;
        }
        // Reached after another error or when all 100 names were taken; `path` is the last name
        // tried.
        logRecordFailure(path, ec);
        return std::shared_ptr<SessionRecord>();
    };
}

void RunningRecords::add(const std::string& name, std::weak_ptr<SessionRecord> record) {
    const std::lock_guard lock(mutex_);
    records_[name] = std::move(record);
}

void RunningRecords::remove(const std::string& name) {
    const std::lock_guard lock(mutex_);
    records_.erase(name);
}

std::shared_ptr<SessionRecord> RunningRecords::find(const std::string& name) const {
    const std::lock_guard lock(mutex_);
    const auto at = records_.find(name);
    // lock() gives null when the record is already being destroyed; otherwise the caller's pointer
    // keeps it alive after the list's lock is released.
    return at == records_.end() ? nullptr : at->second.lock();
}

std::set<std::string, std::less<>> RunningRecords::names() const {
    const std::lock_guard lock(mutex_);
    std::set<std::string, std::less<>> names;
    for (const auto& [name, record] : records_) names.insert(name);
    return names;
}

std::optional<std::string> recordFolderProblem(const std::string& folder) {
    if (const auto bits = permissionBits(folder); bits && (*bits & kGroupOrOthersWrite) != 0) {
        return "group or others may write in it (mode " + permissionText(*bits) +
               "), so they could replace or remove records; fix with chmod go-w " + folder;
    }
    // The clock count keeps the name apart from an earlier probe's, and without a ".cast" ending
    // storedRecords() would not count it.
    const std::string probe = inFolder(
        folder, ".velmo-write-test-" +
                    std::to_string(RecordClock::now().time_since_epoch().count()) + ".tmp");
    std::error_code ec;
    RecordFile file = RecordFile::create(probe, ec);
    if (ec) return ec.message();
    ec = file.write("probe\n");
    file.close();
    std::error_code removed;
    // Removed before the write's result is looked at, so a failed write, on a full disk for
    // example, does not leave the probe behind.
    std::filesystem::remove(std::filesystem::path(std::u8string(probe.begin(), probe.end())),
                            removed);
    if (ec) return ec.message();
    if (removed) return "cannot remove a file written there: " + removed.message();
    return std::nullopt;
}

}  // namespace velmo
