#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "console/session_record_file.h"

namespace velmo {

RecordFile RecordFile::create(const std::string& path, std::error_code& ec) {
    // The mode is set at creation: there is no moment when others could open the file. O_EXCL
    // fails on any name that is taken, a symbolic link included (one that points nowhere too);
    // O_NOFOLLOW keeps a link from being followed should a system read O_EXCL otherwise.
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_APPEND | O_CLOEXEC, 0600);
    ec = fd < 0 ? std::error_code(errno, std::generic_category()) : std::error_code();
    return RecordFile(fd);
}

std::error_code RecordFile::write(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(static_cast<int>(handle_), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::error_code(errno, std::generic_category());
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

void RecordFile::close() {
    if (handle_ != -1) ::close(static_cast<int>(handle_));
    handle_ = -1;
}

}  // namespace velmo
