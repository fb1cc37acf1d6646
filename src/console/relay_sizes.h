// How much the console relay moves at a time, in both directions: the piece sizes the controller
// and the browser see, and the share of a loop that one busy session takes before the loop's
// other tasks get their turn.
#pragma once

#include <cstddef>

namespace velmo::relay {

// A read hands on at most this many bytes: the controller's text reaches the browser as frames
// of at most this much, and a browser's message reaches the controller in writes of at most
// this much.
inline constexpr std::size_t kReadSize = 1024;
// What arrived already is taken without waiting, up to this much per system call, when the
// controller sends fast.
inline constexpr std::size_t kBurstSize = 8 * kReadSize;
// What one telnet write gathers at most of a browser's pieces that have already arrived.
inline constexpr std::size_t kGatherSize = 16 * kReadSize;
// Bytes relayed between two turns given to the loop's other tasks, when the peers are so fast
// that no read or write has to wait.
inline constexpr std::size_t kTurnSize = 64 * kReadSize;

}  // namespace velmo::relay
