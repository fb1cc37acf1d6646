// Handing freed heap memory back to the system. The allocator keeps what a burst of connections
// freed for later use; after an attack that held many connections at once, that would leave the
// process far above its idle size for good.
#pragma once

namespace velmo {

// Returns whole free pages of the heap to the system. Costs a walk over the heap's free lists:
// call it when load has gone, not per request.
void releaseFreeMemory();

// Returns the free space at the top of the calling thread's own heap. The walk above leaves it
// (it may even grow it, by merging free blocks into it), so each thread that served the burst
// calls this after it.
void releaseThreadHeapTop();

}  // namespace velmo
