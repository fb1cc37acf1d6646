#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "access/private_file.h"

namespace velmo {
namespace {

std::string systemReason(int error) {
    return std::strerror(error);
}

// Writes all of `text` to `fd`, then flushes it to the disk so the rename cannot publish an empty
// file after a crash.
std::optional<std::string> writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return systemReason(errno);
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    if (::fsync(fd) != 0) return systemReason(errno);
    return std::nullopt;
}

}  // namespace

std::optional<std::string> replaceFilePrivately(const std::string& path, std::string_view text) {
    const std::string temporary = path + ".new" + std::to_string(::getpid());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return systemReason(errno);
    // The mode given to open is narrowed by the umask; set it as meant.
    std::optional<std::string> failure;
    if (::fchmod(fd, 0600) != 0) failure = systemReason(errno);
    if (!failure) failure = writeAll(fd, text);
    if (::close(fd) != 0 && !failure) failure = systemReason(errno);
    if (!failure && std::rename(temporary.c_str(), path.c_str()) != 0)
        failure = systemReason(errno);
    if (failure) ::unlink(temporary.c_str());
    return failure;
}

}  // namespace velmo
