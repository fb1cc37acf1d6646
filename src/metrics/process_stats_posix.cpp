#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "metrics/process_stats.h"

namespace velmo::metrics {

ProcessStats processStats() {
    ProcessStats stats;
    // statm: total and resident size, in pages.
    std::ifstream statm("/proc/self/statm");
    std::int64_t size = 0;
    std::int64_t resident = 0;
    if (statm >> size >> resident) stats.residentBytes = resident * sysconf(_SC_PAGESIZE);

    std::error_code ec;
    std::int64_t descriptors = 0;
    for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end;
         it.increment(ec)) {
        ++descriptors;
    }
    // The walk's own descriptor is not the service's.
    if (!ec) stats.openDescriptors = descriptors - 1;
    return stats;
}

}  // namespace velmo::metrics
