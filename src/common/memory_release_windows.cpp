#include <malloc.h>

#include "common/memory_release.h"

namespace velmo {

void releaseFreeMemory() {
    _heapmin();
}

// The process heap has no per-thread parts for _heapmin to miss.
void releaseThreadHeapTop() {}

}  // namespace velmo
