/*
 * Asks stat for the mode and masks off the file type, so 0100644 gives 0644.
 */
#include <sys/stat.h>

#include "common/file_permissions.h"

namespace velmo {

std::optional<unsigned> permissionBits(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return std::nullopt;
    return static_cast<unsigned>(status.st_mode) & 07777;
}

}  // namespace velmo
