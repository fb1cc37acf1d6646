/*
 * Reads the open-file limits and writes them back with the soft one raised.
 */
#include <sys/resource.h>

#include "host/resource_limits.h"

namespace velmo {

void raiseOpenFileLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    // The hard limit stays as read, so this needs no privilege.
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace velmo
