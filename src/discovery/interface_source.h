// Where discovery learns the host's interfaces. The product reads them from the system at the
// start of every survey and lookup; a test hands in a fixed list instead, so surveys run on
// loopback without touching the machine's networks.
#pragma once

#include <functional>

#include "discovery/interface_listing.h"

namespace velmo {

// Called once at the start of each survey or lookup, on that task's thread; several tasks may
// call it at once. Sending nothing itself, it only decides where the queries go.
using InterfaceSource = std::function<InterfaceList()>;

}  // namespace velmo
