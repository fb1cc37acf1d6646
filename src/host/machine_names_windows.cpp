/*
 * Asks Windows for the DNS host name, the fully qualified name and the NetBIOS name, keeping each
 * different one once.
 */
#include "host/machine_names.h"

#include <windows.h>

#include <algorithm>

namespace velmo {
namespace {

std::string computerName(COMPUTER_NAME_FORMAT format) {
    char buffer[256] = {};
    DWORD size = sizeof buffer;
    // On success the size becomes the length without the final null; a failed query gives an empty
    // name, skipped below.
    if (!GetComputerNameExA(format, buffer, &size)) return {};
    return std::string(buffer, size);
}

}  // namespace

std::vector<std::string> machineNames() {
    std::vector<std::string> names;
    for (const auto format :
         {ComputerNameDnsHostname, ComputerNameDnsFullyQualified, ComputerNameNetBIOS}) {
        std::string name = computerName(format);
        if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) {
            names.push_back(std::move(name));
        }
    }
    return names;
}

}  // namespace velmo
