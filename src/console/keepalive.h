// TCP keep-alive with a probe period, set on a connected socket. One implementation per platform.
#pragma once

#include <chrono>
#include <cstdint>

namespace velmo {

// Turns keep-alive on for the socket `handle` and sets both the idle time before the first probe
// and the interval between probes to `period`. Failures are ignored: keep-alive only helps find
// dead peers sooner.
void enableKeepAlive(std::uintptr_t handle, std::chrono::seconds period);

}  // namespace velmo
