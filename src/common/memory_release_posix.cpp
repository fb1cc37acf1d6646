#include "common/memory_release.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace velmo {

void releaseFreeMemory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

}  // namespace velmo
