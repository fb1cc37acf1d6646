#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "metrics/process_stats.h"

namespace velmo::metrics {

namespace {

// Linux 6.2 and later give the number of open descriptors as the size of /proc/self/fd, at the
// cost of one stat however many there are; older kernels give 0, and the folder is counted.
std::optional<std::int64_t> openDescriptors() {
    struct stat folder {};
    if (stat("/proc/self/fd", &folder) != 0) return std::nullopt;
    if (folder.st_size > 0) return folder.st_size;
    DIR* listing = opendir("/proc/self/fd");
    if (listing == nullptr) return std::nullopt;
    std::int64_t entries = 0;
    while (const dirent* entry = readdir(listing)) {
        if (entry->d_name[0] != '.') ++entries;
    }
    closedir(listing);
    // The listing's own descriptor is not the service's.
    return entries - 1;
}

}  // namespace

ProcessStats processStats() {
    ProcessStats stats;
    // statm: total and resident size, in pages.
    std::ifstream statm("/proc/self/statm");
    std::int64_t size = 0;
    std::int64_t resident = 0;
    if (statm >> size >> resident) stats.residentBytes = resident * sysconf(_SC_PAGESIZE);
    stats.openDescriptors = openDescriptors();
    return stats;
}

}  // namespace velmo::metrics
