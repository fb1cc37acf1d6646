// Handing freed heap memory back to the system. The allocator keeps what a burst of connections
// freed for later use; after an attack that held many connections at once, that would leave the
// process far above its idle size for good.
#pragma once

namespace velmo {

// Returns whole free pages of the heap to the system. Costs a walk over the heap's free lists:
// call it when load has gone, not per request.
void releaseFreeMemory();

}  // namespace velmo
