/*
 * Runs three checks in turn and returns the text of the first that refuses. The texts are
 * literals, so the returned view stays valid.
 */
#include "console/admission.h"

#include <algorithm>

namespace velmo {
namespace {

bool isOwnAddress(IPv4Address address, const std::vector<NetworkInterface>& interfaces) {
    if (address[0] == 0) return true;  // "this host on this network"
    for (const NetworkInterface& iface : interfaces) {
        for (const InterfaceAddress& entry : iface.addresses) {
            // The four-iterator std::equal compares lengths too, so an entry of another size does
            // not match and is not read past its end.
            if (entry.family == AddressFamily::kIPv4 &&
                std::equal(address.begin(), address.end(), entry.bytes.begin(),
                           entry.bytes.end())) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

std::optional<std::string_view> admissionRefusal(IPv4Address controller,
                                                 std::optional<IPv4Address> client,
                                                 const std::vector<NetworkInterface>& interfaces) {
    if (!isOnLocalNetwork(controller, interfaces)) return "is not on a local network";
    if (isOwnAddress(controller, interfaces)) return "is this host's own address";
    // An absent client equals no controller, so a client without an IPv4 address passes this
    // check.
    if (client == controller) return "is the requesting client's address";
    return std::nullopt;
}

}  // namespace velmo
