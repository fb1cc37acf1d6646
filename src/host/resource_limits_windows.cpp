#include "host/resource_limits.h"

namespace velmo {

// Windows sockets are kernel handles, not C runtime descriptors, and no per-process limit like
// POSIX's RLIMIT_NOFILE applies to them: there is nothing to raise.
void raiseOpenFileLimit() {}

}  // namespace velmo
