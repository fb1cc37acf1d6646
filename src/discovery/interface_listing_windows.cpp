// The Windows interface listing: GetAdaptersAddresses, copied into plain records and converted by
// interfaceFromAdapter (adapter_interfaces.h).
// winsock2.h goes first: the other network headers rely on it.
#include <winsock2.h>

#include <iphlpapi.h>
#include <ws2tcpip.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "common/windows_text.h"
#include "discovery/adapter_interfaces.h"
#include "discovery/bytes_of.h"
#include "discovery/interface_listing.h"

namespace velmo {

static_assert(AF_INET == kWindowsAfInet && AF_INET6 == kWindowsAfInet6);
static_assert(IfOperStatusUp == kOperStatusUp);
static_assert(IF_TYPE_ETHERNET_CSMACD == if_type::kEthernet &&
              IF_TYPE_ISO88025_TOKENRING == if_type::kTokenRing && IF_TYPE_PPP == if_type::kPpp &&
              IF_TYPE_SOFTWARE_LOOPBACK == if_type::kSoftwareLoopback &&
              IF_TYPE_ATM == if_type::kAtm && IF_TYPE_IEEE80211 == if_type::kIeee80211 &&
              IF_TYPE_TUNNEL == if_type::kTunnel && IF_TYPE_IEEE1394 == if_type::kIeee1394);

namespace {

AdapterAddress adapterAddressOf(const SOCKET_ADDRESS& socketAddress) {
    AdapterAddress address;
    const sockaddr* raw = socketAddress.lpSockaddr;
    if (raw == nullptr) return address;
    address.family = raw->sa_family;
    if (raw->sa_family == AF_INET) {
        address.bytes = bytesOf(reinterpret_cast<const sockaddr_in*>(raw)->sin_addr);
    } else if (raw->sa_family == AF_INET6) {
        address.bytes = bytesOf(reinterpret_cast<const sockaddr_in6*>(raw)->sin6_addr);
    }
    return address;
}

AdapterRecord recordOf(const IP_ADAPTER_ADDRESSES& adapter) {
    AdapterRecord record;
    if (adapter.FriendlyName != nullptr) record.name = utf8FromWide(adapter.FriendlyName);
    record.ifType = adapter.IfType;
    record.operStatus = static_cast<std::uint32_t>(adapter.OperStatus);
    for (auto* entry = adapter.FirstUnicastAddress; entry != nullptr; entry = entry->Next) {
        record.unicast.push_back({adapterAddressOf(entry->Address), entry->OnLinkPrefixLength});
    }
    for (auto* entry = adapter.FirstAnycastAddress; entry != nullptr; entry = entry->Next) {
        record.anycast.push_back(adapterAddressOf(entry->Address));
    }
    return record;
}

}  // namespace

InterfaceList listInterfaces() {
    constexpr ULONG kFlags = GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
    // The list can grow between the call that sizes the buffer and the one that fills it, so a few
    // rounds are allowed. 64-bit elements keep the records aligned.
    ULONG size = 16 * 1024;
    std::vector<std::uint64_t> buffer;
    ULONG result = ERROR_BUFFER_OVERFLOW;
    for (int round = 0; round < 4 && result == ERROR_BUFFER_OVERFLOW; ++round) {
        buffer.resize(size / sizeof(std::uint64_t) + 1);
        result =
            GetAdaptersAddresses(AF_UNSPEC, kFlags, nullptr,
                                 reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    if (result == ERROR_NO_DATA) return {};  // no adapters at all: an empty list, not an error
    if (result != NO_ERROR) return {{}, windowsErrorText(result)};

    InterfaceList listing;
    for (auto* adapter = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.data());
         adapter != nullptr; adapter = adapter->Next) {
        listing.interfaces.push_back(interfaceFromAdapter(recordOf(*adapter)));
    }
    return listing;
}

}  // namespace velmo
