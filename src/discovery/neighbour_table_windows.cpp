// The neighbour tables on Windows: GetIpNetTable2 for both address families.
// winsock2.h goes first, and ws2tcpip.h before iphlpapi.h: the neighbour table's declarations
// (netioapi.h) appear only once the IPv6 definitions are in.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <iphlpapi.h>

#include <algorithm>

#include "common/windows_text.h"
#include "discovery/bytes_of.h"
#include "discovery/neighbour_table.h"

namespace velmo {

NeighbourList listNeighbours() {
    MIB_IPNET_TABLE2* table = nullptr;
    const DWORD status = GetIpNetTable2(AF_UNSPEC, &table);
    if (status != NO_ERROR) return {{}, windowsErrorText(status)};
    NeighbourList list;
    for (ULONG i = 0; i < table->NumEntries; ++i) {
        const MIB_IPNET_ROW2& row = table->Table[i];
        if (row.State == NlnsUnreachable || row.State == NlnsIncomplete) continue;
        Neighbour neighbour;
        if (row.Address.si_family == AF_INET) {
            neighbour.family = AddressFamily::kIPv4;
            neighbour.address = bytesOf(row.Address.Ipv4.sin_addr);
        } else if (row.Address.si_family == AF_INET6) {
            neighbour.family = AddressFamily::kIPv6;
            neighbour.address = bytesOf(row.Address.Ipv6.sin6_addr);
        } else {
            continue;
        }
        const ULONG length = std::min<ULONG>(row.PhysicalAddressLength, IF_MAX_PHYS_ADDRESS_LENGTH);
        neighbour.linkLayer.assign(row.PhysicalAddress, row.PhysicalAddress + length);
        if (std::all_of(neighbour.linkLayer.begin(), neighbour.linkLayer.end(),
                        [](std::uint8_t b) { return b == 0; })) {
            continue;
        }
        list.neighbours.push_back(std::move(neighbour));
    }
    FreeMibTable(table);
    return list;
}

}  // namespace velmo
