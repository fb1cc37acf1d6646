// The native client of the console benchmark. It inherits a freshly connected TCP socket,
// speaks the path's protocol itself (TLS over OpenSSL, the WebSocket upgrade and framing), waits
// for the echo's READY, then measures, so that the figures show the relay and not the client:
//
//   relay_pump FD raw|ws|tls|wss TARGET TEST COUNT
//
// raw: bytes as they are; ws: each message one masked binary frame, the answers unmasked text or
// binary frames whose payloads, joined, are the bytes the echo sent; tls and wss: the same over
// TLS (the certificate is not checked: the bench made it). TARGET is the WebSocket request's
// target ("-" for raw and tls).
// TEST, each checked byte for byte against what was sent:
//   rtt  COUNT round trips of a 64-byte message, one at a time; prints each in µs, one line
//   echo COUNT blocks of 1 KiB sent while the echo comes back; prints the seconds it took
//   down COUNT blocks of 1 KiB sent by the echo itself, one way; prints the seconds
// One thread, non-blocking after the handshakes: a TLS connection may not be read and written
// from two threads.
// Environment: RELAY_PUMP_HEADERS, more header lines for the upgrade (each ending in CRLF, e.g.
// an Authorization); RELAY_PUMP_HOLD, when set, makes the pump print "ready" after READY and
// wait for a line on its standard input before it measures (so that others may join first);
// RELAY_PUMP_TEXT_ONLY, when set, makes only text frames data (the service's console sends its
// notices, such as who watches, as binary frames).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::size_t kBlock = 1024;
constexpr std::size_t kMessage = 64;
constexpr std::string_view kReady = "READY\r\n";

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "relay_pump: %s\n", what);
    std::exit(1);
}

// One connection, plain or TLS. Reads and writes give the bytes moved, 0 when the socket must
// be waited for, and fail on an error or the end of the stream.
class Connection {
  public:
    Connection(int fd, bool tls) : fd_(fd) {
        if (!tls) return;
        context_ = SSL_CTX_new(TLS_client_method());
        if (context_ == nullptr) fail("no TLS context");
        SSL_CTX_set_mode(context_,
                         SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
        ssl_ = SSL_new(context_);
        SSL_set_fd(ssl_, fd);
        if (SSL_connect(ssl_) != 1) fail("TLS handshake failed");
    }
    ~Connection() {
        if (ssl_ != nullptr) SSL_free(ssl_);
        if (context_ != nullptr) SSL_CTX_free(context_);
    }

    void blocking(bool on) {
        const int flags = fcntl(fd_, F_GETFL);
        if (flags < 0 || fcntl(fd_, F_SETFL, on ? flags & ~O_NONBLOCK : flags | O_NONBLOCK) != 0) {
            fail("cannot set the socket's mode");
        }
    }

    std::size_t read(void* data, std::size_t size) {
        if (ssl_ == nullptr) {
            const ssize_t n = ::recv(fd_, data, size, 0);
            if (n > 0) return static_cast<std::size_t>(n);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
            fail("echo path closed");
        }
        const int n = SSL_read(ssl_, data, static_cast<int>(std::min<std::size_t>(size, 1 << 20)));
        if (n > 0) return static_cast<std::size_t>(n);
        return retry(n, "echo path closed");
    }

    std::size_t write(const void* data, std::size_t size) {
        if (ssl_ == nullptr) {
            const ssize_t n = ::send(fd_, data, size, MSG_NOSIGNAL);
            if (n > 0) return static_cast<std::size_t>(n);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
            fail("send failed");
        }
        const int n = SSL_write(ssl_, data, static_cast<int>(std::min<std::size_t>(size, 1 << 20)));
        if (n > 0) return static_cast<std::size_t>(n);
        return retry(n, "send failed");
    }

    void writeAll(const void* data, std::size_t size) {
        const auto* bytes = static_cast<const unsigned char*>(data);
        for (std::size_t sent = 0; sent < size;) {
            const std::size_t n = write(bytes + sent, size - sent);
            if (n == 0) wait(POLLOUT);
            sent += n;
        }
    }

    // Bytes already decrypted, which poll would not report.
    bool pending() const { return ssl_ != nullptr && SSL_pending(ssl_) > 0; }

    void wait(short events) const {
        pollfd p{fd_, events, 0};
        if (::poll(&p, 1, 60'000) != 1) fail("no progress for 60 s");
    }

  private:
    std::size_t retry(int n, const char* what) {
        const int kind = SSL_get_error(ssl_, n);
        if (kind == SSL_ERROR_WANT_READ || kind == SSL_ERROR_WANT_WRITE) return 0;
        fail(what);
    }

    int fd_;
    SSL_CTX* context_ = nullptr;
    SSL* ssl_ = nullptr;
};

// Payload bytes out of what arrives: as it is, or out of WebSocket frames from the server.
class Incoming {
  public:
    explicit Incoming(bool ws)
        : ws_(ws), textOnly_(std::getenv("RELAY_PUMP_TEXT_ONLY") != nullptr) {}

    // Takes `size` received bytes; appends the payload they complete to `payload`.
    void take(const unsigned char* data, std::size_t size, std::vector<unsigned char>& payload) {
        if (!ws_) {
            payload.insert(payload.end(), data, data + size);
            return;
        }
        buffer_.insert(buffer_.end(), data, data + size);
        std::size_t start = 0;
        for (;;) {
            const std::size_t have = buffer_.size() - start;
            if (have < 2) break;
            const unsigned char* p = buffer_.data() + start;
            if (p[1] & 0x80) fail("masked frame from the server");
            const unsigned opcode = p[0] & 0x0f;
            std::size_t head = 2, length = p[1] & 0x7f;
            if (length == 126) {
                if (have < 4) break;
                head = 4;
                length = std::size_t{p[2]} << 8 | p[3];
            } else if (length == 127) {
                if (have < 10) break;
                head = 10;
                length = 0;
                for (int i = 2; i < 10; ++i) length = length << 8 | p[i];
            }
            if (have < head + length) break;
            if (opcode == 8) fail("closed by the server");
            if (opcode == 1 || (opcode <= 2 && !textOnly_)) {
                payload.insert(payload.end(), p + head, p + head + length);
            }
            start += head + length;
        }
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start));
    }

  private:
    bool ws_;
    bool textOnly_;
    std::vector<unsigned char> buffer_;
};

std::vector<unsigned char> wireOf(const unsigned char* payload, std::size_t size, bool ws) {
    if (!ws) return {payload, payload + size};
    const std::array<unsigned char, 4> key{0x37, 0xfa, 0x21, 0x3d};
    std::vector<unsigned char> wire{0x82};
    if (size < 126) {
        wire.push_back(static_cast<unsigned char>(0x80 | size));
    } else {
        wire.insert(wire.end(), {0x80 | 126, static_cast<unsigned char>(size >> 8),
                                 static_cast<unsigned char>(size & 0xff)});
    }
    wire.insert(wire.end(), key.begin(), key.end());
    for (std::size_t i = 0; i < size; ++i) wire.push_back(payload[i] ^ key[i % 4]);
    return wire;
}

// Reads (blocking) until `payload` holds at least `count` bytes.
void receiveAtLeast(Connection& c, Incoming& in, std::vector<unsigned char>& payload,
                    std::size_t count) {
    std::array<unsigned char, 65536> chunk;
    while (payload.size() < count) {
        const std::size_t n = c.read(chunk.data(), chunk.size());
        if (n == 0) {
            c.wait(POLLIN);
            continue;
        }
        in.take(chunk.data(), n, payload);
    }
}

std::string extraHeaders() {
    const char* headers = std::getenv("RELAY_PUMP_HEADERS");
    return headers == nullptr ? std::string() : std::string(headers);
}

// The upgrade, with the Host and Origin a browser sends for the address it connected to.
void upgrade(Connection& c, int fd, const std::string& target, bool tls) {
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    std::array<char, INET_ADDRSTRLEN> address{};
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0 ||
        inet_ntop(AF_INET, &peer.sin_addr, address.data(), address.size()) == nullptr) {
        fail("no IPv4 peer");
    }
    const std::string host =
        std::string(address.data()) + ":" + std::to_string(ntohs(peer.sin_port));
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: " + host +
                                "\r\nOrigin: " + (tls ? "https://" : "http://") + host +
                                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                "Sec-WebSocket-Version: 13\r\n" +
                                extraHeaders() + "\r\n";
    c.writeAll(request.data(), request.size());
    // Byte by byte up to the end of the head, so that no frame is read with it.
    std::string head;
    unsigned char byte = 0;
    while (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0) {
        if (c.read(&byte, 1) == 0) {
            c.wait(POLLIN);
            continue;
        }
        head.push_back(static_cast<char>(byte));
    }
    if (head.rfind("HTTP/1.1 101 ", 0) != 0) fail("upgrade refused");
}

// Checks that `got` repeats `block` from `offset` on; returns the new offset.
std::size_t check(const std::vector<unsigned char>& got, const unsigned char* block,
                  std::size_t offset) {
    for (unsigned char b : got) {
        if (b != block[offset % kBlock]) fail("echo differs");
        ++offset;
    }
    return offset;
}

double pump(Connection& c, Incoming& in, const std::array<unsigned char, kBlock>& block, bool ws,
            std::size_t count, bool down) {
    const auto began = std::chrono::steady_clock::now();
    std::vector<unsigned char> batch;
    constexpr std::size_t kPerCall = 16;  // blocks a call, as a browser's socket coalesces them
    const auto wire = wireOf(block.data(), block.size(), ws);
    for (std::size_t i = 0; i < kPerCall; ++i) batch.insert(batch.end(), wire.begin(), wire.end());
    std::size_t toSend = down ? 0 : count * wire.size(), batchAt = 0;
    if (down) {
        const std::string ask = "FLOOD " + std::to_string(count) + "\n";
        const auto frame =
            wireOf(reinterpret_cast<const unsigned char*>(ask.data()), ask.size(), ws);
        c.writeAll(frame.data(), frame.size());
    }
    c.blocking(false);
    std::vector<unsigned char> payload;
    std::array<unsigned char, 65536> chunk;
    std::size_t got = 0;
    const std::size_t total = count * kBlock;
    while (got < total) {
        bool moved = false;
        for (std::size_t n; (n = c.read(chunk.data(), chunk.size())) > 0;) {
            payload.clear();
            in.take(chunk.data(), n, payload);
            got = check(payload, block.data(), got);
            moved = true;
        }
        while (toSend > 0) {
            const std::size_t size = std::min(toSend, batch.size() - batchAt);
            const std::size_t n = c.write(batch.data() + batchAt, size);
            if (n == 0) break;
            toSend -= n;
            batchAt = (batchAt + n) % batch.size();
            moved = true;
        }
        if (!moved && !c.pending() && got < total) {
            c.wait(static_cast<short>(POLLIN | (toSend > 0 ? POLLOUT : 0)));
        }
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
    return took.count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) fail("usage: relay_pump FD raw|ws|tls|wss TARGET rtt|echo|down COUNT");
    const int fd = std::atoi(argv[1]);
    const std::string_view kind = argv[2];
    const std::string target = argv[3];
    const std::string_view test = argv[4];
    const auto count = static_cast<std::size_t>(std::strtoull(argv[5], nullptr, 10));
    if (kind != "raw" && kind != "ws" && kind != "tls" && kind != "wss") fail("unknown kind");
    const bool ws = kind == "ws" || kind == "wss";

    Connection c(fd, kind == "tls" || kind == "wss");
    c.blocking(true);
    if (ws) upgrade(c, fd, target, kind == "wss");
    Incoming in(ws);
    std::vector<unsigned char> payload;
    receiveAtLeast(c, in, payload, kReady.size());
    if (std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()) != kReady) {
        fail("unexpected bytes before READY");
    }
    if (std::getenv("RELAY_PUMP_HOLD") != nullptr) {
        std::printf("ready\n");
        std::fflush(stdout);
        if (std::getchar() == EOF) fail("no go on standard input");
    }

    std::array<unsigned char, kBlock> block{};
    for (std::size_t i = 0; i < kBlock; ++i) block[i] = static_cast<unsigned char>(48 + i % 64);
    if (test == "rtt") {
        const auto wire = wireOf(block.data(), kMessage, ws);
        std::vector<double> samples;
        samples.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            payload.clear();
            const auto began = std::chrono::steady_clock::now();
            c.writeAll(wire.data(), wire.size());
            receiveAtLeast(c, in, payload, kMessage);
            const std::chrono::duration<double, std::micro> took =
                std::chrono::steady_clock::now() - began;
            if (payload.size() != kMessage || check(payload, block.data(), 0) != kMessage) {
                fail("echo differs");
            }
            samples.push_back(took.count());
        }
        for (double s : samples) std::printf("%.1f\n", s);
        return 0;
    }
    if (test != "echo" && test != "down") fail("unknown test");
    std::printf("%.6f\n", pump(c, in, block, ws, count, test == "down"));
    return 0;
}
