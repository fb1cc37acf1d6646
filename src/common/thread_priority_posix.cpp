#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "common/thread_priority.h"

namespace velmo {

void lowerThisThreadsPriority() {
    // On Linux a thread has a nice value of its own, set through its thread id.
    const auto thread = static_cast<id_t>(::syscall(SYS_gettid));
    ::setpriority(PRIO_PROCESS, thread, 19);
}

}  // namespace velmo
