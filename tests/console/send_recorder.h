// Test support: the sends this process makes to one TCP port, one entry per send() or
// sendmsg() call, so a test can see how a stream was cut into writes. The receiving side of a
// TCP connection cannot tell that, since the stream merges and splits segments at will.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velmo::test {

// Records the bytes of every send on a socket whose peer is 127.0.0.1:`port` for as long as it
// lives. One recorder at a time.
class SendRecorder {
  public:
    explicit SendRecorder(std::uint16_t port);
    ~SendRecorder();
    SendRecorder(const SendRecorder&) = delete;
    SendRecorder& operator=(const SendRecorder&) = delete;

    // What was sent so far, one entry per call that sent at least one byte.
    std::vector<std::string> sends() const;
};

}  // namespace velmo::test
