#include "console/session_record.h"

#include <filesystem>

#include "common/file_permissions.h"
#include "common/logger.h"
#include "metrics/service_metrics.h"

namespace velmo {
namespace {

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

SessionRecord::SessionRecord(std::string path, RecordFile file, const SessionStart& start)
    : path_(std::move(path)), file_(std::move(file)) {
    put(recordHeaderLine(start.when, start.controller, start.client, start.user));
}

void SessionRecord::browserInput(std::string_view bytes) {
    put(recordChunkLine(RecordClock::now(), RecordDirection::toController, bytes));
}

void SessionRecord::consoleText(std::string_view bytes) {
    put(recordChunkLine(RecordClock::now(), RecordDirection::toBrowser, bytes));
}

void SessionRecord::end(std::string_view reason) {
    put(recordEndLine(RecordClock::now(), reason));
    const std::lock_guard lock(mutex_);
    file_.close();
}

void SessionRecord::put(const std::string& line) {
    std::error_code ec;
    {
        const std::lock_guard lock(mutex_);
        if (!file_.isOpen()) return;
        ec = file_.write(line);
        if (ec) file_.close();
        if (!ec) metrics::serviceMetrics().recordBytesWritten.add(line.size());
    }
    if (ec) logRecordFailure(path_, ec);
}

RecordOpener recordsIn(std::string folder) {
    return [folder = std::move(folder)](const SessionStart& start) {
        std::string path;
        std::error_code ec;
        for (unsigned attempt = 1; attempt <= kNameAttempts; ++attempt) {
            path = inFolder(folder,
                            recordFileName(start.when, start.controller, start.client, attempt));
            RecordFile file = RecordFile::create(path, ec);
            if (!ec) {
                metrics::serviceMetrics().recordsWritten.add();
                return std::make_unique<SessionRecord>(path, std::move(file), start);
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
