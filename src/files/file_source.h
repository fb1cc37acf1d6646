// Where the static file handler finds its files: a tree of folders and files addressed by
// cleaned URL paths ("/", "/K1", "/embed/frontPage.css"). The disk and the embedded folder
// are the two sources.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmo {

enum class SourceError {
    NotFound,   // no such name (also: a file used as a folder on the way)
    Forbidden,  // the name exists but may not be read
    Other,      // any other failure, an unacceptable name included
};

// The result of a source operation: `value` when `error` is empty, else nothing useful.
template <typename T>
struct SourceResult {
    T value{};
    std::optional<SourceError> error;
};

struct FileInfo {
    bool isDir = false;
    std::uint64_t size = 0;  // bytes of a file; meaningless for a folder
    // Last change, whole seconds; absent where the source keeps no times (the embedded folder).
    std::optional<std::chrono::sys_seconds> modified;
};

struct DirEntry {
    std::string name;  // the entry's own name, no slashes
    bool isDir = false;
};

// Reads an opened file at any offset. One task at a time uses a reader; it stays valid after
// the source that made it is gone.
class FileReader {
  public:
    virtual ~FileReader();
    // Copies up to out.size() bytes from `offset` into `out`. Returns the count copied, which is
    // less only at the end of the file; 0 at or past the end, or when reading fails.
    virtual std::size_t readAt(std::uint64_t offset, std::span<char> out) = 0;
};

// A reader over bytes held elsewhere, which must outlive it.
class MemoryReader final : public FileReader {
  public:
    explicit MemoryReader(std::string_view data) : data_(data) {}
    std::size_t readAt(std::uint64_t offset, std::span<char> out) override;

  private:
    std::string_view data_;
};

struct OpenedEntry {
    FileInfo info;
    std::unique_ptr<FileReader> reader;  // set for a file, null for a folder
};

// A read-only tree of files. Paths are cleaned URL paths: they begin with "/", hold no "." or
// ".." segments and no empty ones. Implementations are safe to call from several tasks at once.
class FileSource {
  public:
    virtual ~FileSource();
    // Looks the path up and, for a file, opens it for reading, as one step: the reader reads
    // exactly the file `info` describes. A folder is checked to be readable.
    virtual SourceResult<OpenedEntry> open(std::string_view path) const = 0;
    // The entries of a folder, in no particular order.
    virtual SourceResult<std::vector<DirEntry>> list(std::string_view path) const = 0;
};

}  // namespace velmo
