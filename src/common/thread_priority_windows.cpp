#include <windows.h>

#include "common/background_loop.h"

namespace velmo {

void lowerThisThreadsPriority() {
    ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_LOWEST);
}

}  // namespace velmo
