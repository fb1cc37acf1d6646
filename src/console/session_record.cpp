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

void logRecordFailure(const std::string& path, const std::error_code& ec) {
    metrics::serviceMetrics().recordsFailed.add();
    logLine("session record " + path + ": " + ec.message() + "; recording stops");
}

}  // namespace

SessionRecord::SessionRecord(std::string path, RecordFile file, const SessionStart& start,
                             std::optional<Shelved> shelved)
    : path_(std::move(path)), file_(std::move(file)), shelved_(std::move(shelved)) {
    if (shelved_) shelved_->shelf->begin(shelved_->name);
    put(castHeaderLine(start.when, start.size, start.controller, start.client, start.user));
}

void SessionRecord::markRunning(RunningNames::Mark running) {
    const std::lock_guard lock(mutex_);
    running_ = std::move(running);
}

void SessionRecord::event(CastEvent kind, std::string_view text) {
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
    {
        const std::lock_guard lock(mutex_);
        running_.reset();
        if (!file_.isOpen()) return;
        // The marker takes the room every running record keeps for it.
        line.resize(std::min<std::size_t>(line.size(), RecordShelf::kMarkerReserve));
        ec = file_.write(line);
        file_.close();
        if (shelved_) shelved_->shelf->finish(shelved_->name, ec ? 0 : line.size());
    }
    if (!ec) metrics::serviceMetrics().recordBytesWritten.add(line.size());
    if (ec) logRecordFailure(path_, ec);
}

bool SessionRecord::roomFor(const std::string& line) {
    if (!shelved_) return true;
    const RecordShelf::Decision decision = shelved_->shelf->grow(shelved_->name, line.size());
    for (const std::string& old : decision.remove) removeFile(inFolder(shelved_->folder, old));
    if (decision.cut == RecordShelf::Cut::kNo) {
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
        file_.close();
    } else {
        // One that has not (no room even for its header) leaves no file.
        file_.close();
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
        if (!file_.isOpen() || !roomFor(line)) return;
        ec = file_.write(line);
        if (ec) {
            file_.close();
            if (shelved_) shelved_->shelf->finish(shelved_->name, 0);
        }
        if (!ec) metrics::serviceMetrics().recordBytesWritten.add(line.size());
    }
    if (ec) logRecordFailure(path_, ec);
}

// The records in `folder` now (its ".cast" files) and their sizes.
std::vector<RecordShelf::Stored> storedRecords(const std::string& folder) {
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
                       std::shared_ptr<RunningNames> running) {
    std::shared_ptr<RecordShelf> shelf;
    if (capBytes) shelf = std::make_shared<RecordShelf>(*capBytes, storedRecords(folder));
    return [folder = std::move(folder), shelf, running](const SessionStart& start) {
        std::string path;
        std::error_code ec;
        for (unsigned attempt = 1; attempt <= kNameAttempts; ++attempt) {
            const std::string name =
                recordFileName(start.when, start.controller, start.client, attempt);
            path = inFolder(folder, name);
            RecordFile file = RecordFile::create(path, ec);
            if (!ec) {
                metrics::serviceMetrics().recordsWritten.add();
                std::optional<SessionRecord::Shelved> shelved;
                if (shelf) shelved = SessionRecord::Shelved{shelf, folder, name};
                auto record = std::make_unique<SessionRecord>(path, std::move(file), start,
                                                              std::move(shelved));
                if (running) record->markRunning(RunningNames::Mark(running, name));
                return record;
            }
            if (ec != std::errc::file_exists) break;
        }
        logRecordFailure(path, ec);
        return std::unique_ptr<SessionRecord>();
    };
}

std::optional<std::string> recordFolderProblem(const std::string& folder) {
    if (const auto bits = permissionBits(folder); bits && (*bits & kGroupOrOthersWrite) != 0) {
        return "group or others may write in it (mode " + permissionText(*bits) +
               "), so they could replace or remove records; fix with chmod go-w " + folder;
    }
    const std::string probe = inFolder(
        folder, ".velmo-write-test-" +
                    std::to_string(RecordClock::now().time_since_epoch().count()) + ".tmp");
    std::error_code ec;
    RecordFile file = RecordFile::create(probe, ec);
    if (ec) return ec.message();
    ec = file.write("probe\n");
    file.close();
    std::error_code removed;
    std::filesystem::remove(std::filesystem::path(std::u8string(probe.begin(), probe.end())),
                            removed);
    if (ec) return ec.message();
    if (removed) return "cannot remove a file written there: " + removed.message();
    return std::nullopt;
}

}  // namespace velmo
