// This machine's own names, the ones a browser on the site may use to reach the service: its
// host name, short and fully qualified. Read once at start; nothing is sent but what the system's
// resolver does to find the fully qualified name.
#pragma once

#include <string>
#include <vector>

namespace velmo {

// The names, without duplicates; empty when the system reports none.
std::vector<std::string> machineNames();

}  // namespace velmo
