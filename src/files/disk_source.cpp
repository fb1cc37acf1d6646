/*
 * Serves files and folders below a root folder. open() and list() both refuse unacceptable names
 * first, then join root and path, and turn system errors into NotFound, Forbidden or Other through
 * errorFrom. For a regular file, open() hands its stream to a DiskReader, so later reads use the
 * file already opened and do not look up the name again.
 */
#include "files/disk_source.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace velmo {
namespace fs = std::filesystem;

namespace {

SourceError errorFrom(const std::error_code& ec) {
    // not_a_directory arises when a path goes on below a plain file, as in "/a.txt/b"; for the
    // client that is simply not found.
    if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) {
        return SourceError::NotFound;
    }
    if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted) {
        return SourceError::Forbidden;
    }
    return SourceError::Other;
}

// A path built from char8_t text is read as UTF-8 on every platform, while plain char would use
// the native encoding, which on Windows is often another one.
fs::path pathFromUtf8(std::string_view text) {
    return fs::path(std::u8string(text.begin(), text.end()));
}

// The file of a cleaned URL path under the root.
fs::path fullPath(const std::string& rootDir, std::string_view path) {
    // No separator is added, so `path` must begin with '/'.
    return pathFromUtf8(path == "/" ? rootDir : rootDir + std::string(path));
}

bool isAcceptableName(std::string_view path) {
    return path.find('\\') == std::string_view::npos && path.find('\0') == std::string_view::npos;
}

class DiskReader final : public FileReader {
  public:
    explicit DiskReader(std::ifstream stream) : stream_(std::move(stream)) {}

    std::size_t readAt(std::uint64_t offset, std::span<char> out) override {
        // A read that reached the end leaves failbit set, which would make the next seek fail.
        // Each call also moves the one stream position, so calls on the same reader must not
        // overlap.
        stream_.clear();
        stream_.seekg(static_cast<std::streamoff>(offset));
        if (!stream_) return 0;
        stream_.read(out.data(), static_cast<std::streamsize>(out.size()));
        return static_cast<std::size_t>(stream_.gcount());
    }

  private:
    std::ifstream stream_;
};

}  // namespace

DiskSource::DiskSource(std::string rootDir)
    : rootDir_(rootDir.empty() ? std::string(".") : std::move(rootDir)) {}

SourceResult<OpenedEntry> DiskSource::open(std::string_view path) const {
    if (!isAcceptableName(path)) return {{}, SourceError::Other};
    const fs::path full = fullPath(rootDir_, path);

    std::error_code ec;
    const fs::file_status status = fs::status(full, ec);
    if (ec) return {{}, errorFrom(ec)};
    OpenedEntry entry;
    const auto written = fs::last_write_time(full, ec);
    // A time that cannot be read is no error: `modified` keeps its default and the entry is still
    // opened.
    if (!ec) {
        entry.info.modified =
            std::chrono::floor<std::chrono::seconds>(std::chrono::file_clock::to_sys(written));
    }

    if (fs::is_directory(status)) {
        // Opening the folder tells whether it may be read, as a later listing will need.
        fs::directory_iterator probe(full, ec);
        if (ec) return {{}, errorFrom(ec)};
        entry.info.isDir = true;
        return {std::move(entry), std::nullopt};
    }
    // Tested before the stream is opened, since opening a pipe can block until a writer appears.
    if (!fs::is_regular_file(status)) return {{}, SourceError::Other};

    // The stream does not report why an open failed, so the cause is taken from errno; clearing it
    // first keeps an older error from being mistaken for this one.
    errno = 0;
    std::ifstream stream(full, std::ios::binary);
    if (!stream.is_open()) {
        const int cause = errno;
        return {{},
                cause == 0 ? SourceError::Other
                           : errorFrom(std::error_code(cause, std::generic_category()))};
    }
    // The size of the file actually opened, not of whatever the name meant a moment earlier.
    stream.seekg(0, std::ios::end);
    // The stream is left at its end, which is harmless because readAt seeks before each read.
    const std::streamoff size = stream.tellg();
    if (size < 0) return {{}, SourceError::Other};
    entry.info.size = static_cast<std::uint64_t>(size);
    entry.reader = std::make_unique<DiskReader>(std::move(stream));
    return {std::move(entry), std::nullopt};
}

SourceResult<std::vector<DirEntry>> DiskSource::list(std::string_view path) const {
    if (!isAcceptableName(path)) return {{}, SourceError::Other};
    const fs::path full = fullPath(rootDir_, path);

    std::error_code ec;
    fs::directory_iterator it(full, ec);
    if (ec) return {{}, errorFrom(ec)};
    std::vector<DirEntry> entries;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return {{}, errorFrom(ec)};
        const std::u8string name = it->path().filename().u8string();
        // Kept apart from `ec`, so an entry whose type cannot be read is listed as a non-folder
        // instead of failing the whole listing.
        std::error_code typeError;
        const bool isDir = it->symlink_status(typeError).type() == fs::file_type::directory;
        entries.push_back({std::string(name.begin(), name.end()), isDir});
    }
    // A failed increment turns the iterator into the end iterator and leaves the loop, so without
    // this test a partial listing would pass as complete.
    if (ec) return {{}, errorFrom(ec)};
    return {std::move(entries), std::nullopt};
}

}  // namespace velmo
