// The throughput client of the console benchmark: pushes COUNT blocks of 1 KiB through a
// connected socket that it inherits (already past any handshake) while it reads the echo back,
// and prints the seconds it took. Written in C++ so that the client's own cost stays small next
// to the relay it measures; a Python client parsing 1 KiB frames limits what it can show.
//
//   relay_pump FD raw|ws COUNT [down]
//
// down: one way only; the echo is asked to send the COUNT blocks itself.
// raw: the blocks go as they are and the same bytes must come back.
// ws:  each block goes as one masked binary message; the answers are unmasked text or binary
//      messages whose payloads, joined, must be the bytes sent.
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t kBlock = 1024;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "relay_pump: %s\n", what);
    std::exit(1);
}

std::array<unsigned char, kBlock> makeBlock() {
    std::array<unsigned char, kBlock> block{};
    for (std::size_t i = 0; i < kBlock; ++i) block[i] = static_cast<unsigned char>(48 + i % 64);
    return block;
}

std::vector<unsigned char> wireFor(const std::array<unsigned char, kBlock>& block, bool ws) {
    if (!ws) return {block.begin(), block.end()};
    const std::array<unsigned char, 4> key{0x37, 0xfa, 0x21, 0x3d};
    std::vector<unsigned char> wire{0x82, 0x80 | 126, kBlock >> 8, kBlock & 0xff};
    wire.insert(wire.end(), key.begin(), key.end());
    for (std::size_t i = 0; i < kBlock; ++i) wire.push_back(block[i] ^ key[i % 4]);
    return wire;
}

// The one-way run: asks the echo for COUNT blocks, in one message, and sends nothing else.
void askFlood(int fd, bool ws, std::size_t count) {
    const std::string ask = "FLOOD " + std::to_string(count) + "\n";
    std::vector<unsigned char> wire(ask.begin(), ask.end());
    if (ws) {
        const std::array<unsigned char, 4> key{0x11, 0x22, 0x33, 0x44};
        std::vector<unsigned char> frame{0x82, static_cast<unsigned char>(0x80 | ask.size())};
        frame.insert(frame.end(), key.begin(), key.end());
        for (std::size_t i = 0; i < ask.size(); ++i) frame.push_back(wire[i] ^ key[i % 4]);
        wire = frame;
    }
    if (::send(fd, wire.data(), wire.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(wire.size())) {
        fail("send failed");
    }
}

void sendAll(int fd, const std::vector<unsigned char>& wire, std::size_t count) {
    // Several blocks per call, as a browser's socket would coalesce them.
    std::vector<unsigned char> batch;
    constexpr std::size_t kPerCall = 16;
    for (std::size_t i = 0; i < kPerCall; ++i) batch.insert(batch.end(), wire.begin(), wire.end());
    while (count > 0) {
        const std::size_t blocks = count < kPerCall ? count : kPerCall;
        std::size_t size = blocks * wire.size(), sent = 0;
        while (sent < size) {
            const ssize_t n = ::send(fd, batch.data() + sent, size - sent, MSG_NOSIGNAL);
            if (n <= 0) fail("send failed");
            sent += static_cast<std::size_t>(n);
        }
        count -= blocks;
    }
}

// Checks payload bytes against the endless repetition of the block.
class EchoCheck {
  public:
    explicit EchoCheck(const std::array<unsigned char, kBlock>& block) : block_(block) {}
    void take(const unsigned char* data, std::size_t size) {
        while (size > 0) {
            const std::size_t at = got_ % kBlock;
            const std::size_t run = size < kBlock - at ? size : kBlock - at;
            if (std::memcmp(data, block_.data() + at, run) != 0) fail("echo differs");
            got_ += run;
            data += run;
            size -= run;
        }
    }
    std::size_t got() const { return got_; }

  private:
    const std::array<unsigned char, kBlock>& block_;
    std::size_t got_ = 0;
};

void receiveRaw(int fd, EchoCheck& check, std::size_t total) {
    std::vector<unsigned char> buffer(65536);
    while (check.got() < total) {
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0) fail("echo path closed");
        check.take(buffer.data(), static_cast<std::size_t>(n));
    }
}

void receiveWs(int fd, EchoCheck& check, std::size_t total) {
    std::vector<unsigned char> buffer(1 << 17);
    std::size_t start = 0, end = 0;
    for (;;) {
        // Whole frames in [start, end) first.
        for (;;) {
            const std::size_t have = end - start;
            if (have < 2) break;
            const unsigned char* p = buffer.data() + start;
            if (p[1] & 0x80) fail("masked frame from the server");
            const unsigned opcode = p[0] & 0x0f;
            std::size_t head = 2, size = p[1] & 0x7f;
            if (size == 126) {
                if (have < 4) break;
                head = 4;
                size = std::size_t{p[2]} << 8 | p[3];
            } else if (size == 127) {
                if (have < 10) break;
                head = 10;
                size = 0;
                for (int i = 2; i < 10; ++i) size = size << 8 | p[i];
            }
            if (have < head + size) break;
            if (opcode == 8) fail("closed by the server");
            if (opcode <= 2) check.take(p + head, size);
            start += head + size;
        }
        if (check.got() >= total) return;
        if (start == end) start = end = 0;
        if (buffer.size() - end < 65536) {  // keep room for a large read
            std::memmove(buffer.data(), buffer.data() + start, end - start);
            end -= start;
            start = 0;
        }
        const ssize_t n = ::recv(fd, buffer.data() + end, buffer.size() - end, 0);
        if (n <= 0) fail("echo path closed");
        end += static_cast<std::size_t>(n);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) fail("usage: relay_pump FD raw|ws COUNT [down]");
    const int fd = std::atoi(argv[1]);
    const std::string_view mode = argv[2];
    if (mode != "raw" && mode != "ws") fail("mode is raw or ws");
    const auto count = static_cast<std::size_t>(std::strtoull(argv[3], nullptr, 10));
    const bool ws = mode == "ws";
    const bool down = argc == 5 && std::string_view(argv[4]) == "down";

    const auto block = makeBlock();
    const auto wire = wireFor(block, ws);
    EchoCheck check(block);
    const auto began = std::chrono::steady_clock::now();
    std::thread sender;
    if (down) {
        askFlood(fd, ws, count);
    } else {
        sender = std::thread(sendAll, fd, std::cref(wire), count);
    }
    if (ws) {
        receiveWs(fd, check, count * kBlock);
    } else {
        receiveRaw(fd, check, count * kBlock);
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
    if (sender.joinable()) sender.join();
    std::printf("%.6f\n", took.count());
    return 0;
}
