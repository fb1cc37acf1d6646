// What the system says about this process, for the process_* metrics. Each figure is nullopt
// where the platform does not tell it. Cheap enough for every scrape: no figure costs more with
// more connections open (on Linux before 6.2 the descriptors are counted one directory entry
// each).
#pragma once

#include <cstdint>
#include <optional>

namespace velmo::metrics {

struct ProcessStats {
    std::optional<std::int64_t> residentBytes;    // resident set (Windows: working set)
    std::optional<std::int64_t> openDescriptors;  // file descriptors (Windows: handles)
};

ProcessStats processStats();

}  // namespace velmo::metrics
