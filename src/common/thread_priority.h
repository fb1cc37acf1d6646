// The scheduling priority of the calling thread.
#pragma once

namespace velmo {

// Lowers the calling thread's scheduling priority as far as the platform lets it: the thread
// then gets the processor only when others leave it.
void lowerThisThreadsPriority();

}  // namespace velmo
