/*
 * Sets TCP keep-alive on a socket by three setsockopt calls whose results are dropped, so when one
 * fails the others are still tried and the caller learns nothing.
 */
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "console/keepalive.h"

namespace velmo {

void enableKeepAlive(std::uintptr_t socket, std::chrono::seconds period) {
    const int handle = static_cast<int>(socket);
    const int on = 1;
    const int seconds = static_cast<int>(period.count());
    setsockopt(handle, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(handle, IPPROTO_TCP, TCP_KEEPIDLE, &seconds, sizeof seconds);
    setsockopt(handle, IPPROTO_TCP, TCP_KEEPINTVL, &seconds, sizeof seconds);
}

}  // namespace velmo
