#include "common/memory_release.h"

#if defined(__GLIBC__)
#include <malloc.h>

#include <cstdlib>
#endif

namespace velmo {

void releaseFreeMemory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

void releaseThreadHeapTop() {
#if defined(__GLIBC__)
    // glibc trims a thread heap's top only when a block of at least 64 KiB is freed in it, and
    // malloc_trim does not trim it at all. A block that size (below the size glibc maps on its
    // own) taken and given back does it; the volatile pointer keeps the pair from being elided.
    constexpr std::size_t kTrimmingBlock = 96 * 1024;
    static thread_local void* volatile block;
    block = std::malloc(kTrimmingBlock);
    std::free(block);
#endif
}

}  // namespace velmo
