// Process resource limits the service adjusts at start.
#pragma once

namespace velmo {

// Raises the soft limit on open files to the hard limit, as servers commonly do: every console
// session costs two sockets, and service managers start processes with a low soft limit.
// Failures are ignored; the service then runs with the limit it was given.
void raiseOpenFileLimit();

}  // namespace velmo
