/*
 * Drops the calling thread to THREAD_PRIORITY_LOWEST, which still ranks above
 * THREAD_PRIORITY_IDLE.
 */
#include <windows.h>

#include "common/thread_priority.h"

namespace velmo {

void lowerThisThreadsPriority() {
    ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_LOWEST);
}

}  // namespace velmo
