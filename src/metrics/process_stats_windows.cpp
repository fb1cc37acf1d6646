/*
 * Fills ProcessStats from two Win32 queries; each field is set only when its own call succeeds and
 * otherwise stays nullopt.
 */
#include <windows.h>
// psapi.h needs windows.h first.
#include <psapi.h>

#include "metrics/process_stats.h"

namespace velmo::metrics {

ProcessStats processStats() {
    ProcessStats stats;
    PROCESS_MEMORY_COUNTERS counters{};
    // GetCurrentProcess gives a pseudo handle, which needs no closing.
    if (GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) {
        stats.residentBytes = static_cast<std::int64_t>(counters.WorkingSetSize);
    }
    DWORD handles = 0;
    if (GetProcessHandleCount(GetCurrentProcess(), &handles)) {
        stats.openDescriptors = static_cast<std::int64_t>(handles);
    }
    return stats;
}

}  // namespace velmo::metrics
