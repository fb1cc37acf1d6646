#include <malloc.h>

#include "common/memory_release.h"

namespace velmo {

void releaseFreeMemory() {
    _heapmin();
}

}  // namespace velmo
