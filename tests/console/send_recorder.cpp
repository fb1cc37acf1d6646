// Replaces the C library's send() and sendmsg() for the whole test program: each call is passed
// on unchanged, and the bytes it sent are kept when a SendRecorder watches the socket's peer.

#include "console/send_recorder.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace velmo::test {
namespace {

// Zero means that no recorder is active. Being atomic, it can be read on every send without the
// mutex, which guards only the recorded list.
std::atomic<std::uint16_t> watchedPort{0};
std::mutex mutex;
std::vector<std::string> recorded;

bool watched(int fd) {
    const std::uint16_t port = watchedPort.load();
    if (port == 0) return false;
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    // A peer of another family may not fit in sockaddr_in, but the family field is still filled in
    // and rules it out below.
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return false;
    return peer.sin_family == AF_INET && ntohs(peer.sin_port) == port &&
           ntohl(peer.sin_addr.s_addr) == INADDR_LOOPBACK;
}

void record(std::string bytes) {
    std::lock_guard lock(mutex);
    recorded.push_back(std::move(bytes));
}

template <class Function>
Function* next(const char* name) {
    // RTLD_NEXT searches the objects after this one. A default lookup could find the replacement
    // itself and recurse without end.
    return reinterpret_cast<Function*>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

SendRecorder::SendRecorder(std::uint16_t port) {
    std::lock_guard lock(mutex);
    recorded.clear();
    // Set after the clear, so no entry of an earlier recorder mixes with the new ones.
    watchedPort = port;
}

SendRecorder::~SendRecorder() {
    watchedPort = 0;
}

std::vector<std::string> SendRecorder::sends() const {
    std::lock_guard lock(mutex);
    return recorded;
}

}  // namespace velmo::test

extern "C" ssize_t send(int fd, const void* buffer, size_t length, int flags) {
    using Send = ssize_t(int, const void*, size_t, int);
    static Send* const real = velmo::test::next<Send>("send");
    const ssize_t sent = real(fd, buffer, length, flags);
    // Testing the result first means a failed call returns with errno as the real send left it,
    // since getpeername is not reached.
    if (sent > 0 && velmo::test::watched(fd)) {
        velmo::test::record(std::string(static_cast<const char*>(buffer), sent));
    }
    return sent;
}

extern "C" ssize_t sendmsg(int fd, const msghdr* message, int flags) {
    using SendMsg = ssize_t(int, const msghdr*, int);
    static SendMsg* const real = velmo::test::next<SendMsg>("sendmsg");
    const ssize_t sent = real(fd, message, flags);
    if (sent > 0 && velmo::test::watched(fd)) {
        std::string bytes;
        // A send may be partial, so parts are copied only up to the count sent: with parts of 4
        // and 6 bytes and 7 sent, 4 and then 3 are kept.
        for (size_t i = 0; i < message->msg_iovlen && bytes.size() < size_t(sent); ++i) {
            const iovec& part = message->msg_iov[i];
            const size_t take = std::min(part.iov_len, size_t(sent) - bytes.size());
            bytes.append(static_cast<const char*>(part.iov_base), take);
        }
        velmo::test::record(std::move(bytes));
    }
    return sent;
}
