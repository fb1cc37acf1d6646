// The neighbour tables on Linux: one RTM_GETNEIGH dump over a routing netlink socket, both
// address families at once.
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "discovery/neighbour_table.h"

namespace velmo {
namespace {

std::string systemError(int code) {
    return std::error_code(code, std::generic_category()).message();
}

// Closes the socket when the listing returns, whichever way.
struct SocketCloser {
    int fd;
    ~SocketCloser() { ::close(fd); }
};

// The neighbour of one RTM_NEWNEIGH message; nullopt for entries without a usable link-layer
// address (incomplete or failed resolution, devices without one).
std::optional<Neighbour> neighbourOf(const nlmsghdr& message) {
    // A shorter message holds no complete ndmsg, and the unsigned subtraction for `left` would
    // wrap around.
    if (message.nlmsg_len < NLMSG_LENGTH(sizeof(ndmsg))) return std::nullopt;
    const auto* entry = static_cast<const ndmsg*>(NLMSG_DATA(&message));
    // The states are bit flags, so one mask tests all three; a stale entry passes and still counts
    // as a neighbour.
    if (entry->ndm_state & (NUD_INCOMPLETE | NUD_FAILED | NUD_NOARP)) return std::nullopt;
    Neighbour neighbour;
    if (entry->ndm_family == AF_INET) {
        neighbour.family = AddressFamily::kIPv4;
    } else if (entry->ndm_family == AF_INET6) {
        neighbour.family = AddressFamily::kIPv6;
    } else {
        return std::nullopt;
    }
    // Counts the attribute bytes still unread. It is signed because RTA_NEXT subtracts the aligned
    // length, which can exceed what is left; RTA_OK then sees a negative number and ends the loop.
    int left = static_cast<int>(message.nlmsg_len - NLMSG_LENGTH(sizeof(ndmsg)));
    for (auto* attribute = reinterpret_cast<const rtattr*>(reinterpret_cast<const char*>(entry) +
                                                           NLMSG_ALIGN(sizeof(ndmsg)));
         RTA_OK(attribute, left); attribute = RTA_NEXT(attribute, left)) {
        const auto* bytes = static_cast<const std::uint8_t*>(RTA_DATA(attribute));
        const std::size_t size = RTA_PAYLOAD(attribute);
        if (attribute->rta_type == NDA_DST) neighbour.address.assign(bytes, bytes + size);
        if (attribute->rta_type == NDA_LLADDR) neighbour.linkLayer.assign(bytes, bytes + size);
    }
    const std::size_t addressSize = neighbour.family == AddressFamily::kIPv4 ? 4 : 16;
    // all_of is true for an empty range, so a message without NDA_LLADDR is turned down here too.
    const bool allZero = std::all_of(neighbour.linkLayer.begin(), neighbour.linkLayer.end(),
                                     [](std::uint8_t b) { return b == 0; });
    if (neighbour.address.size() != addressSize || allZero) return std::nullopt;
    return neighbour;
}

}  // namespace

NeighbourList listNeighbours() {
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) return {{}, systemError(errno)};
    const SocketCloser closer{fd};

    // The body must follow the header without a gap: 16 bytes of nlmsghdr and 12 of ndmsg make the
    // 28 that NLMSG_LENGTH gives.
    struct {
        nlmsghdr header;
        ndmsg body;
    } request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ndmsg));
    request.header.nlmsg_type = RTM_GETNEIGH;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    request.body.ndm_family = AF_UNSPEC;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd, &request, request.header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel),
                 sizeof kernel) < 0) {
        // The text is built before `closer` closes the socket, so close() cannot change the errno
        // reported.
        return {{}, systemError(errno)};
    }

    NeighbourList list;
    // Aligned because message headers are read in place. Being thread_local, it keeps 32 KiB off
    // the stack and lets several threads list at once; neighbours copy their bytes out before the
    // next recv overwrites it.
    alignas(nlmsghdr) static thread_local char buffer[32768];
    // A dump can span several datagrams, so reading goes on until NLMSG_DONE.
    for (;;) {
        const ssize_t received = ::recv(fd, buffer, sizeof buffer, 0);
        if (received < 0) {
            // A signal interrupted the wait; the dump is still pending, so read again.
            if (errno == EINTR) continue;
            return {{}, systemError(errno)};
        }
        auto left = static_cast<unsigned>(received);
        for (auto* message = reinterpret_cast<const nlmsghdr*>(buffer); NLMSG_OK(message, left);
             message = NLMSG_NEXT(message, left)) {
            if (message->nlmsg_type == NLMSG_DONE) return list;
            if (message->nlmsg_type == NLMSG_ERROR) {
                const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(message));
                // The kernel sends the errno value negated: -1 becomes 1, EPERM. Neighbours
                // gathered so far are dropped.
                return {{}, systemError(-error->error)};
            }
            if (message->nlmsg_type != RTM_NEWNEIGH) continue;
            if (auto neighbour = neighbourOf(*message)) {
                list.neighbours.push_back(std::move(*neighbour));
            }
        }
        // An empty read has no message to end the loop, so it ends the listing with what was
        // gathered.
        if (received == 0) return list;
    }
}

}  // namespace velmo
