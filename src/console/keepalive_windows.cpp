#include <mstcpip.h>
#include <winsock2.h>

#include "console/keepalive.h"

namespace velmo {

void enableKeepAlive(std::uintptr_t socket, std::chrono::seconds period) {
    // SIO_KEEPALIVE_VALS turns keep-alive on and sets both times in one call, on every Windows
    // version the service supports.
    const auto milliseconds = static_cast<ULONG>(period.count() * 1000);
    tcp_keepalive settings{};
    settings.onoff = 1;
    settings.keepalivetime = milliseconds;
    settings.keepaliveinterval = milliseconds;
    DWORD returned = 0;
    WSAIoctl(static_cast<SOCKET>(socket), SIO_KEEPALIVE_VALS, &settings, sizeof settings, nullptr,
             0, &returned, nullptr, nullptr);
}

}  // namespace velmo
