// The broadcast list and the local-network test over random interface lists.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "discovery/broadcast.h"
#include "fuzz_check.h"

namespace {

using velmo::AddressFamily;

// Draws family, bytes and prefix length independently, so usable IPv4 entries come mixed with ones
// the code under test must pass over.
velmo::InterfaceAddress randomAddress(FuzzedDataProvider& input) {
    velmo::InterfaceAddress address;
    // Kinds 2 and 3 both give IPv4, so about half the entries can matter to the broadcast list.
    const int kind = input.ConsumeIntegralInRange(0, 3);
    address.family = kind == 0   ? AddressFamily::kIPv6
                     : kind == 1 ? AddressFamily::kOther
                                 : AddressFamily::kIPv4;
    // The size must follow the family: toWord and the checks below read four bytes of an IPv4
    // entry without testing its length.
    address.bytes.resize(address.family == AddressFamily::kIPv6   ? 16
                         : address.family == AddressFamily::kIPv4 ? 4
                                                                  : 0);
    for (auto& b : address.bytes) b = input.ConsumeIntegral<std::uint8_t>();
    switch (input.ConsumeIntegralInRange(0, 3)) {
        case 0:
            break;  // no prefix length
        case 1:
            // Any int at all, so negative lengths and those above 32 occur too.
            address.prefixLength = input.ConsumeIntegral<int>();
            break;
        default:
            address.prefixLength = input.ConsumeIntegralInRange(0, 32);
    }
    return address;
}

std::uint32_t toWord(const std::vector<std::uint8_t>& b) {
    return (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) |
           b[3];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    std::vector<velmo::NetworkInterface> interfaces;
    while (input.remaining_bytes() > 0 && interfaces.size() < 12) {
        velmo::NetworkInterface nic;
        nic.name = "if" + std::to_string(interfaces.size());
        nic.up = input.ConsumeBool();
        nic.broadcast = input.ConsumeBool();
        nic.loopback = input.ConsumeBool();
        nic.pointToPoint = input.ConsumeBool();
        // Unreadable about one time in ten; once the input runs out the draw is 0, which also
        // means unreadable.
        nic.addressesReadable = input.ConsumeProbability<float>() > 0.1f;
        const int count = input.ConsumeIntegralInRange(0, 4);
        for (int i = 0; i < count; ++i) nic.addresses.push_back(randomAddress(input));
        interfaces.push_back(std::move(nic));
    }

    // Expected: per qualifying interface, in order, its first usable IPv4 entry with the host
    // bits set.
    std::vector<velmo::IPv4Address> expected;
    for (const auto& nic : interfaces) {
        // Loopback and point-to-point flags play no part here: with the broadcast flag set, such
        // an interface still counts.
        if (!nic.up || !nic.broadcast || !nic.addressesReadable) continue;
        for (const auto& a : nic.addresses) {
            if (a.family != AddressFamily::kIPv4 || !a.prefixLength || *a.prefixLength < 0 ||
                *a.prefixLength > 32) {
                continue;
            }
            const int prefix = *a.prefixLength;
            const std::uint32_t hostMask = prefix == 0    ? 0xFFFFFFFFu
                                           : prefix == 32 ? 0u
                                                          : (0xFFFFFFFFu >> prefix);
            const std::uint32_t word = toWord(a.bytes) | hostMask;
            expected.push_back({std::uint8_t(word >> 24), std::uint8_t(word >> 16),
                                std::uint8_t(word >> 8), std::uint8_t(word)});
            // One entry per interface at most, but two interfaces on the same network leave the
            // same address in the list twice.
            break;
        }
    }
    const auto list = velmo::broadcastAddresses(interfaces);
    FUZZ_CHECK(list == expected);
    FUZZ_CHECK(velmo::broadcastIPsFrom(velmo::InterfaceList{interfaces, std::nullopt}) == expected);

    for (const auto& address : list) {
        const std::string text = velmo::dottedQuad(address);
        unsigned parts[4];
        char tail;
        // The extra %c would raise the count to 5 if anything followed the last number; exactly 4
        // also means that all parts are set before they are compared.
        FUZZ_CHECK(std::sscanf(text.c_str(), "%u.%u.%u.%u%c", &parts[0], &parts[1], &parts[2],
                               &parts[3], &tail) == 4);
        for (int i = 0; i < 4; ++i) FUZZ_CHECK(parts[i] == address[i]);
    }

    // Every address of an interface that is up and not loopback lies on a local network.
    for (const auto& nic : interfaces) {
        // Unlike the broadcast list, this needs no broadcast flag, and below every usable entry is
        // tried, not just the first.
        if (!nic.up || nic.loopback || !nic.addressesReadable) continue;
        for (const auto& a : nic.addresses) {
            if (a.family != AddressFamily::kIPv4 || !a.prefixLength || *a.prefixLength < 0 ||
                *a.prefixLength > 32) {
                continue;
            }
            FUZZ_CHECK(velmo::isOnLocalNetwork({a.bytes[0], a.bytes[1], a.bytes[2], a.bytes[3]},
                                               interfaces));
        }
    }
    // With no interface at all, nothing is local.
    FUZZ_CHECK(!velmo::isOnLocalNetwork({10, 0, 0, 1}, {}));
    return 0;
}
