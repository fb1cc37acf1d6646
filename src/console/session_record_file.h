// The file under a session record: created new, never an existing one, readable and writable by
// the service's user only, and written in whole lines. POSIX and Windows files behind one header.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace velmo {

class RecordFile {
  public:
    RecordFile() = default;  // no file
    // Takes over an open file handle (a POSIX descriptor, a Windows HANDLE); -1: none.
    explicit RecordFile(std::intptr_t handle) : handle_(handle) {}
    RecordFile(RecordFile&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }
    // The file held before goes with `other`, which closes it.
    RecordFile& operator=(RecordFile&& other) noexcept {
        std::swap(handle_, other.handle_);
        return *this;
    }
    RecordFile(const RecordFile&) = delete;
    RecordFile& operator=(const RecordFile&) = delete;
    ~RecordFile() { close(); }

    // Creates the file at `path` (UTF-8) for writing, failing with std::errc::file_exists when
    // something is there already, so nothing is ever overwritten or followed through a link. On
    // POSIX it is created with mode 0600; on Windows with a protected DACL that grants full
    // control to its owner and to SYSTEM only.
    static RecordFile create(const std::string& path, std::error_code& ec);

    bool isOpen() const { return handle_ != -1; }

    // Writes all of `bytes` at the file's end; the error of the write that failed otherwise.
    std::error_code write(std::string_view bytes);

    // Closes the file; safe to call more than once.
    void close();

  private:
    std::intptr_t handle_ = -1;
};

}  // namespace velmo
