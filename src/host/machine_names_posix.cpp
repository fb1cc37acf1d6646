/*
 * Collects this machine's names from the system and its resolver, dropping empty ones and repeats.
 */
#include "host/machine_names.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

namespace velmo {

std::vector<std::string> machineNames() {
    std::vector<std::string> names;
    const auto add = [&names](std::string name) {
        if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) {
            names.push_back(std::move(name));
        }
    };
    char host[HOST_NAME_MAX + 1] = {};
    // One byte less than the buffer holds keeps the last one zero, even if the name is cut.
    if (gethostname(host, sizeof host - 1) != 0) return names;
    const std::string name = host;
    add(name);
    // "web1.example.org" adds "web1"; a name without a dot comes out whole and is dropped as a
    // repeat.
    add(name.substr(0, name.find('.')));
    // The fully qualified name, as the resolver's canonical name for the host name.
    addrinfo hints{};
    hints.ai_flags = AI_CANONNAME;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) == 0) {
        if (found->ai_canonname != nullptr) add(found->ai_canonname);
        freeaddrinfo(found);
    }
    return names;
}

}  // namespace velmo
