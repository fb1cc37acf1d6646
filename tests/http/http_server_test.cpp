// The HTTP server with the real router, over loopback sockets: routing, static files from disk
// and from the embedded folder, persistent connections, malformed requests, and the WebSocket
// opening handshake as it reaches the wire.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "console/fake_controller.h"
#include "http/response_writer.h"
#include "support/loopback_server.h"

namespace velmo {
namespace {

namespace fs = std::filesystem;
using test::bodyOf;
using test::headerValue;
using test::LoopbackServer;
using test::RawClient;
using test::statusLine;

// One server and one directory tree serve the whole suite, so tests may only read the files; a
// test that changed one would disturb those that run after it. Every test opens its own
// connections.
class HttpServerTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The process id keeps two test runs at the same time from writing to, and later removing,
        // the same tree.
        root_ = fs::temp_directory_path() / ("velmo-http-test-" + std::to_string(::getpid()));
        fs::create_directories(root_ / "K1");
        fs::create_directories(root_ / "empty");
        // Each stream is a temporary that closes at the end of its statement, so the contents are
        // on disk before the server starts.
        std::ofstream(root_ / "K1" / "index.html") << "<!doctype html><title>K1 console</title>";
        std::ofstream(root_ / "K1" / "x.js") << "console.log('disk');";
        // Twenty bytes in which every position has its own character, so a range answer shows
        // exactly which bytes were cut out.
        std::ofstream(root_ / "notes.txt") << "0123456789abcdefghij";
        // Long enough that two small ranges with their multipart framing still take less room than
        // the file, which notes.txt cannot offer.
        std::ofstream(root_ / "page.txt") << std::string(4096, 'p');
        Settings settings;
        settings.rootDir = root_.string();
        server_ = new LoopbackServer(settings);
    }
    static void TearDownTestSuite() {
        // The server goes first, so that no request can meet a half-removed tree.
        delete server_;
        fs::remove_all(root_);
    }

    // Asks one question on a fresh connection. The target is put in the request line as it stands,
    // so escapes and backslashes reach the server unchanged. Each line in extraHeaders must bring
    // its own CRLF, because the blank line that ends the head is added right after it.
    static std::string get(const std::string& target, const std::string& extraHeaders = "") {
        RawClient client(server_->port());
        client.send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders + "\r\n");
        return client.readResponse();
    }

    static inline fs::path root_;
    static inline LoopbackServer* server_ = nullptr;
};

TEST_F(HttpServerTest, EmbeddedFilesAreServedWithTheirSizesAndTypes) {
    struct Case {
        std::string target;
        std::size_t size;
        std::string type;
    };
    // The sizes are exact, so an edit to an embedded file needs its row changed too; the 119 bytes
    // of frontPage.js are also expected by later tests. A name ending in "~" no longer has the
    // extension that chose the type and goes out as plain text.
    const Case cases[] = {
        {"/embed/frontPage.css", 1107, "text/css; charset=utf-8"},
        {"/embed/frontPage.css~", 1104, "text/plain; charset=utf-8"},
        {"/embed/frontPage.js", 119, "text/javascript; charset=utf-8"},
        {"/embed/frontPage.js~", 119, "text/plain; charset=utf-8"},
        {"/embed/velmo.ico", 7358, "image/x-icon"},
        {"/embed/VelmoLogo.png", 278207, "image/png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const std::string response = get(c.target);
        EXPECT_EQ(statusLine(response), "HTTP/1.1 200 OK");
        EXPECT_EQ(headerValue(response, "Content-Type"), c.type);
        EXPECT_EQ(bodyOf(response).size(), c.size);
        // An embedded file offers no date for a later conditional request, unlike the files from
        // disk.
        EXPECT_EQ(headerValue(response, "Last-Modified"), "");
    }
}

TEST_F(HttpServerTest, RoutesByPathAndNeverLetsEmbedPathsReachTheDisk) {
    struct Case {
        std::string target;
        std::string status;
        std::string location;
        std::string bodyStart;
    };
    // "/embed/../K1/x.js" would clean to a file that exists on disk, so its 404 shows that the
    // embed prefix decides before any dots are resolved, escaped or not. Outside it,
    // "/%2e%2e/%2e%2e/notes.txt" stops climbing at the root and finds notes.txt there. Redirects
    // are relative and keep the query.
    const Case cases[] = {
        {"/embed/", "HTTP/1.1 200 OK", "", "<pre>"},
        {"/embed", "HTTP/1.1 404 Not Found", "", "404 page not found"},
        {"/embed/../K1/x.js", "HTTP/1.1 404 Not Found", "", "404 page not found"},
        {"/embed/%2e%2e/K1/x.js", "HTTP/1.1 404 Not Found", "", "404 page not found"},
        {"/K1/x.js", "HTTP/1.1 200 OK", "", "console.log('disk');"},
        {"/K1?ip=192.168.1.20", "HTTP/1.1 301 Moved Permanently", "K1/?ip=192.168.1.20", ""},
        {"/K1/?ip=192.168.1.20", "HTTP/1.1 200 OK", "", "<!doctype html><title>K1 console"},
        {"/K1/index.html", "HTTP/1.1 301 Moved Permanently", "./", ""},
        {"/index.html", "HTTP/1.1 301 Moved Permanently", "./", ""},
        {"/notes.txt/", "HTTP/1.1 301 Moved Permanently", "../notes.txt", ""},
        {"/../../Windows/win.ini", "HTTP/1.1 404 Not Found", "", "404 page not found"},
        {"/%2e%2e/%2e%2e/notes.txt", "HTTP/1.1 200 OK", "", "0123456789"},
        {"//K1//x.js", "HTTP/1.1 200 OK", "", "console.log"},
        {"/K1\\x.js", "HTTP/1.1 500 Internal Server Error", "", "500 Internal Server Error"},
        {"/K1%5cx.js", "HTTP/1.1 500 Internal Server Error", "", "500 Internal Server Error"},
        {"/missing", "HTTP/1.1 404 Not Found", "", "404 page not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const std::string response = get(c.target);
        EXPECT_EQ(statusLine(response), c.status);
        EXPECT_EQ(headerValue(response, "Location"), c.location);
        // Only the start is compared, so a row with an empty bodyStart leaves the body unchecked.
        EXPECT_EQ(bodyOf(response).substr(0, c.bodyStart.size()), c.bodyStart);
    }
}

TEST_F(HttpServerTest, RangesAndConditionalsOnDiskFiles) {
    // Both ends are inclusive: 2-5 is four bytes out of 20.
    std::string response = get("/notes.txt", "Range: bytes=2-5\r\n");
    EXPECT_EQ(statusLine(response), "HTTP/1.1 206 Partial Content");
    EXPECT_EQ(headerValue(response, "Content-Range"), "bytes 2-5/20");
    EXPECT_EQ(bodyOf(response), "2345");

    // The first byte asked for lies past the end of a 20-byte file, so nothing can be sent and the
    // answer gives just the size.
    response = get("/notes.txt", "Range: bytes=50-\r\n");
    EXPECT_EQ(statusLine(response), "HTTP/1.1 416 Requested Range Not Satisfiable");
    EXPECT_EQ(headerValue(response, "Content-Range"), "bytes */20");

    response = get("/page.txt", "Range: bytes=0-1,4-5\r\n");
    EXPECT_EQ(statusLine(response), "HTTP/1.1 206 Partial Content");
    // The boundary's value is not known to the test, so only the text before it is looked for.
    EXPECT_NE(headerValue(response, "Content-Type").find("multipart/byteranges; boundary="),
              std::string::npos);
    // Several ranges that would take more room than the file itself: the whole file.
    response = get("/notes.txt", "Range: bytes=0-1,4-5\r\n");
    EXPECT_EQ(statusLine(response), "HTTP/1.1 200 OK");
    EXPECT_EQ(bodyOf(response), "0123456789abcdefghij");

    // The server's own date is sent back, so the test needs no knowledge of when the file was
    // written. The header holds whole seconds; if the file's time were compared with its fraction,
    // the file would look newer than its own date and be sent again.
    const std::string lastModified = headerValue(get("/notes.txt"), "Last-Modified");
    ASSERT_FALSE(lastModified.empty());
    response = get("/notes.txt", "If-Modified-Since: " + lastModified + "\r\n");
    EXPECT_EQ(statusLine(response), "HTTP/1.1 304 Not Modified");
    EXPECT_EQ(bodyOf(response), "");
    // The file was written during this run, long after 1994, so the condition fails.
    response = get("/notes.txt", "If-Unmodified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\n");
    EXPECT_EQ(statusLine(response), "HTTP/1.1 412 Precondition Failed");
}

TEST_F(HttpServerTest, PersistentConnectionCarriesSeveralRequestsAndHeadHasNoBody) {
    RawClient client(server_->port());
    client.send("HEAD /embed/frontPage.js HTTP/1.1\r\nHost: x\r\n\r\n");
    // Content-Length announces 119 bytes that a HEAD answer does not carry, so the client must be
    // told not to wait for them. Had the server sent them anyway, they would spoil the next answer
    // read from this connection.
    std::string response = client.readResponse(/*headOnly=*/true);
    EXPECT_EQ(statusLine(response), "HTTP/1.1 200 OK");
    EXPECT_EQ(headerValue(response, "Content-Length"), "119");
    EXPECT_EQ(bodyOf(response), "");

    // The three body bytes have to be consumed although a file answer has no use for them; left in
    // the stream, they would turn the next request line into "abcGET ...".
    client.send("POST /embed/frontPage.js HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc");
    response = client.readResponse();
    EXPECT_EQ(statusLine(response), "HTTP/1.1 200 OK");
    EXPECT_EQ(bodyOf(response).size(), 119u);

    client.send("GET /embed/frontPage.js HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    response = client.readResponse();
    EXPECT_EQ(headerValue(response, "Connection"), "close");
    EXPECT_TRUE(client.closedByPeer());
}

TEST_F(HttpServerTest, MalformedRequestsGet400AndTheConnectionCloses) {
    const std::string requests[] = {
        "GARBAGE\r\n\r\n",
        "GET /embed/%zz HTTP/1.1\r\nHost: x\r\n\r\n",
        "GET /embed/frontPage.js HTTP/1.1\r\nHost: x\r\nContent-Length: nope\r\n\r\n",
    };
    for (const auto& request : requests) {
        SCOPED_TRACE(request);
        RawClient client(server_->port());
        client.send(request);
        // Reading to the end of the stream, rather than one response, makes the close part of the
        // check.
        const std::string response = client.readAll();
        EXPECT_EQ(statusLine(response), "HTTP/1.1 400 Bad Request");
    }
}

// Requests over the head limit are refused with the status that names the part that is too
// long, whatever field carries the bulk; the connection closes and the server serves on.
TEST_F(HttpServerTest, OversizedRequestsAreRefusedAndTheServerServesOn) {
    // Nearly eight times the 8192 bytes that a request head may have.
    const std::string big(65534, 'a');
    // There is no Origin here, which alone would get a handshake refused with 403. The 431
    // expected for the long cookie therefore shows that the size is judged before the handshake.
    const std::string upgrade =
        "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
    struct Case {
        std::string name;
        std::string request;
        std::string status;
    };
    // A request line that is too long gets 414, while bulk in the fields gets 431. The body row
    // sends no body at all: the announced length has to be enough for the refusal.
    const Case cases[] = {
        {"long field value", "GET /embed/ HTTP/1.1\r\nHost: x\r\nX-Long: " + big + "\r\n\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large"},
        {"long field name", "GET /embed/ HTTP/1.1\r\nHost: x\r\n" + big + ": 1\r\n\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large"},
        {"long cookie on an upgrade",
         "GET /K1/?ip=192.0.2.10 HTTP/1.1\r\nHost: x\r\n" + upgrade + "Cookie: " + big + "\r\n\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large"},
        {"long range", "GET /notes.txt HTTP/1.1\r\nHost: x\r\nRange: bytes=" + big + "\r\n\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large"},
        {"many short fields",
         "GET /embed/ HTTP/1.1\r\nHost: x\r\n" +
             [] {
                 std::string fields;
                 // The lines are 8 to 10 bytes long and add up to 9890, so the head passes 8192
                 // through their number and not through one long field.
                 for (int i = 0; i < 1000; ++i) fields += "X-" + std::to_string(i) + ": 1\r\n";
                 return fields;
             }() +
             "\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large"},
        {"long target", "GET /" + std::string(200000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n",
         "HTTP/1.1 414 URI Too Long"},
        {"target just over the limit", "GET /" + std::string(8192, 'a') + " HTTP/1.1\r\n\r\n",
         "HTTP/1.1 414 URI Too Long"},
        {"body over the body limit",
         "POST /notes.txt HTTP/1.1\r\nHost: x\r\nContent-Length: 2000000\r\n\r\n",
         "HTTP/1.1 413 Request Entity Too Large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawClient client(server_->port());
        client.send(c.request);
        const std::string response = client.readAll();
        EXPECT_EQ(statusLine(response), c.status);
        EXPECT_EQ(headerValue(response, "Connection"), "close");
        // Asked after each refusal, so that a server harmed by one of them is reported under that
        // row's name.
        EXPECT_EQ(statusLine(get("/embed/frontPage.js")), "HTTP/1.1 200 OK");
    }
}

// A head of exactly the limit is served; a body is read past, so the request after it on the
// same connection is found, and is never taken for a request of its own.
TEST_F(HttpServerTest, HeadsUpToTheLimitAndBodiesAreReadPast) {
    std::string request = "GET /notes.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\nX-Fill: ";
    // The 4 leaves room for the two CRLFs that end the head: 61 bytes so far, 8127 of filler and 4
    // make 8192.
    request += std::string(8192 - request.size() - 4, 'f') + "\r\n\r\n";
    // Guards the arithmetic above, since a shorter head would pass without touching the limit.
    ASSERT_EQ(request.size(), 8192u);
    RawClient exact(server_->port());
    exact.send(request);
    EXPECT_EQ(statusLine(exact.readAll()), "HTTP/1.1 200 OK");

    RawClient client(server_->port());
    // The 20-byte body is itself a request line. A server that failed to skip it would answer it,
    // or would read it joined to the real second request.
    client.send(
        "POST /notes.txt HTTP/1.1\r\nHost: x\r\nContent-Length: 20\r\n\r\n"
        "GET /embed/ HTTP/1.0"
        "GET /embed/frontPage.js HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    const std::string both = client.readAll();
    // Searching from index 1 steps over the status line of the first answer; the body of notes.txt
    // does not contain the text, so the next match begins the second answer.
    const auto second = both.find("HTTP/1.1", 1);
    ASSERT_NE(second, std::string::npos);
    EXPECT_EQ(bodyOf(both.substr(0, second)), "0123456789abcdefghij");
    EXPECT_EQ(statusLine(both.substr(second)), "HTTP/1.1 200 OK");
    EXPECT_EQ(bodyOf(both.substr(second)).size(), 119u);
}

// The handshake's refusals and its success, byte for byte as they reach the client.
TEST_F(HttpServerTest, WebSocketHandshakeOnTheWire) {
    const std::string host = "127.0.0.1:" + std::to_string(server_->port());
    // Returns the raw bytes up to the close, because the refusals carry no Content-Length and end
    // only with the connection. It writes a Host line itself, so a Host given in extra is the
    // second one.
    const auto upgrade = [&](const std::string& method, const std::string& extra) {
        RawClient client(server_->port());
        client.send(method + " /K1/?ip=192.0.2.10 HTTP/1.1\r\nHost: " + host +
                    "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" + extra + "\r\n");
        return client.readAll();
    };
    // This is the sample key of the WebSocket standard, whose accept value is known and expected
    // in the 101 answer below.
    const std::string key = "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
    const std::string v13 = "Sec-WebSocket-Version: 13\r\n";
    const std::string origin = "Origin: http://" + host + "\r\n";

    // Whole answers are compared, so the order of these fields and their place after any
    // Sec-WebSocket-Version are fixed too.
    const std::string policy =
        "Content-Security-Policy: frame-ancestors 'none'\r\nX-Content-Type-Options: nosniff\r\n"
        "X-Frame-Options: DENY\r\n";
    // From here on each request has one thing wrong and the rest valid, so the answer can be put
    // down to that one check.
    EXPECT_EQ(upgrade("POST", key + v13 + origin),
              "HTTP/1.1 405 Method Not Allowed\r\n" + policy + "\r\nbad method");
    EXPECT_EQ(upgrade("GET", v13 + origin),
              "HTTP/1.1 400 Bad Request\r\n" + policy + "\r\nmismatch challenge/response");
    // Besides refusing version 8, the answer names the version the server speaks.
    EXPECT_EQ(upgrade("GET", key + "Sec-WebSocket-Version: 8\r\n" + origin),
              "HTTP/1.1 400 Bad Request\r\nSec-WebSocket-Version: 13\r\n" + policy +
                  "\r\nmissing or bad WebSocket Version");
    // A missing Origin is refused just like a foreign one.
    EXPECT_EQ(upgrade("GET", key + v13), "HTTP/1.1 403 Forbidden\r\n" + policy + "\r\n");
    // The port is the server's own, so the host name is the only difference from the Host header.
    EXPECT_EQ(upgrade("GET", key + v13 + "Origin: http://example.com:" +
                                 std::to_string(server_->port()) + "\r\n"),
              "HTTP/1.1 403 Forbidden\r\n" + policy + "\r\n");
    // Two offered protocols are refused, while the single "tty" further down is accepted and
    // echoed.
    EXPECT_EQ(upgrade("GET", key + v13 + origin + "Sec-WebSocket-Protocol: a, b\r\n"),
              "HTTP/1.1 400 Bad Request\r\n" + policy + "\r\n");
    // A second Host or Origin, even one that repeats the first, in any letter case.
    const std::string duplicate =
        "HTTP/1.1 400 Bad Request\r\n" + policy + "\r\nduplicate Host or Origin header";
    EXPECT_EQ(upgrade("GET", key + v13 + origin + "host: " + host + "\r\n"), duplicate);
    EXPECT_EQ(upgrade("GET", key + v13 + origin + "Host: example.com\r\n"), duplicate);
    EXPECT_EQ(upgrade("GET", key + v13 + origin + "ORIGIN: http://" + host + "\r\n"), duplicate);

    // Accepted: the 101 answer, then the session closes with status 1000 at once.
    const std::string accepted =
        upgrade("GET", key + v13 + origin + "Sec-WebSocket-Protocol: tty\r\n");
    // The last four bytes are the close frame: 0x88 is a final close frame, 0x02 its payload
    // length without a mask, and 0x03e8 is 1000 in network byte order.
    EXPECT_EQ(accepted,
              "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
              "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n" +
                  policy +
                  "Sec-WebSocket-Protocol: tty\r\n\r\n"
                  "\x88\x02\x03\xe8");
}

// Every kind of answer, whichever part of the server writes it, forbids framing and sniffing;
// over plain HTTP none tells the browser to keep to https.
TEST_F(HttpServerTest, EveryKindOfAnswerCarriesThePolicyHeaders) {
    const std::string host = "Host: 127.0.0.1:" + std::to_string(server_->port()) + "\r\n";
    // Origin is left out on purpose: the refused and the accepted handshake below differ in that
    // line alone.
    const std::string upgrade = host +
                                "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                "Sec-WebSocket-Version: 13\r\n";
    struct Case {
        std::string name, request, status;
    };
    const Case cases[] = {
        {"list page", "GET / HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 200 OK"},
        {"embedded file", "GET /embed/frontPage.css HTTP/1.1\r\n" + host + "\r\n",
         "HTTP/1.1 200 OK"},
        {"disk file", "GET /notes.txt HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 200 OK"},
        {"range", "GET /notes.txt HTTP/1.1\r\n" + host + "Range: bytes=0-1\r\n\r\n",
         "HTTP/1.1 206 Partial Content"},
        {"missing file", "GET /missing.txt HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 404 Not Found"},
        {"unreadable head", "GARBAGE\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"bad target", "GET /embed/%zz HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 400 Bad Request"},
        {"head too large",
         "GET / HTTP/1.1\r\n" + host + "X-Fill: " + std::string(9000, 'f') + "\r\n\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large"},
        {"handshake refused", "GET /K1/ HTTP/1.1\r\n" + upgrade + "\r\n", "HTTP/1.1 403 Forbidden"},
        {"handshake accepted",
         "GET /K1/ HTTP/1.1\r\n" + upgrade +
             "Origin: http://127.0.0.1:" + std::to_string(server_->port()) + "\r\n\r\n",
         "HTTP/1.1 101 Switching Protocols"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawClient client(server_->port());
        client.send(c.request);
        // Only heads are checked, and not every answer here says how long its body is, so the body
        // is not waited for.
        const std::string response = client.readResponse(true);
        EXPECT_EQ(statusLine(response), c.status);
        EXPECT_EQ(headerValue(response, "X-Frame-Options"), "DENY");
        EXPECT_EQ(headerValue(response, "Content-Security-Policy"), "frame-ancestors 'none'");
        EXPECT_EQ(headerValue(response, "X-Content-Type-Options"), "nosniff");
        // An empty value stands for a header that is not there.
        EXPECT_EQ(headerValue(response, "Strict-Transport-Security"), "");
    }
}

TEST_F(HttpServerTest, UpgradeInOtherLetterCaseIsAPlainRequest) {
    // The value is compared with its letter case, and only "websocket" starts a handshake. Were
    // this one taken up, the missing key, version and Origin would get it refused instead of the
    // file being served.
    const std::string response = get("/K1/x.js", "Upgrade: WebSocket\r\nConnection: Upgrade\r\n");
    EXPECT_EQ(statusLine(response), "HTTP/1.1 200 OK");
}

TEST(HttpServerMissingRoot, ServesEmbeddedFilesAndAnswers404ForDisk) {
    Settings settings;
    // A root that does not exist must not keep the server from starting; it shows only when a
    // request needs the disk.
    settings.rootDir = "/nonexistent/velmo-root";
    LoopbackServer server(settings);
    RawClient a(server.port());
    a.send("GET /embed/frontPage.css HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(statusLine(a.readResponse()), "HTTP/1.1 200 OK");
    RawClient b(server.port());
    b.send("GET /K1/ HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(statusLine(b.readResponse()), "HTTP/1.1 404 Not Found");
}

// A handler that throws ends its own connection only: the failure is logged once with the
// client's address, and the server goes on serving, other connections included.
TEST(HttpServerFailures, AThrowingRequestEndsOnlyItsConnection) {
    namespace asio = boost::asio;
    // Set up before the server, so that no message from it can be missed.
    test::CapturedLog log;
    HttpServer server(
        [](RequestContext& context) -> asio::awaitable<bool> {
            if (context.request.target() == "/throw") {
                // Thrown before anything is written, so the client sees no status line, just the
                // end of the connection.
                throw std::length_error("field value too large");
            }
            HeaderList headers;
            headers.emplace_back("Content-Length", "2");
            co_return co_await writeResponse(context.stream, context.request, 200,
                                             std::move(headers), "ok");
        },
        2);
    // Port 0 lets the system pick a free one, which port() reports afterwards. The returned error
    // converts to false on success.
    ASSERT_FALSE(server.listen(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0)));
    // serve() does not return until stop() is called, so it needs a thread of its own.
    std::thread serving([&] { server.serve(); });

    // Opened before the failure and used again after it, which shows that an existing connection
    // survives and not merely that new ones are accepted.
    RawClient bystander(server.port());
    bystander.send("GET /a HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(bodyOf(bystander.readResponse()), "ok");

    RawClient failing(server.port());
    failing.send("GET /throw HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(failing.closedByPeer());
    // The message is written on the server's side, possibly after the client has seen the close,
    // so the test waits for it.
    const auto messages = log.waitForCount(1);
    ASSERT_EQ(messages.size(), 1u);
    // The client's port is chosen by the system, hence a pattern; it has to match the whole
    // message.
    EXPECT_THAT(messages[0], ::testing::MatchesRegex("http: panic serving 127\\.0\\.0\\.1:[0-9]+: "
                                                     "field value too large"));

    bystander.send("GET /b HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(bodyOf(bystander.readResponse()), "ok");
    server.stop();
    // The thread uses the server by reference, so it must have ended before the server is
    // destroyed.
    serving.join();
}

// A server with small caps on connections, answering "ok" to every request.
class CappedServer : public test::ServingServer {
  public:
    explicit CappedServer(HttpServerLimits limits)
        : ServingServer(
              [](RequestContext& context) -> boost::asio::awaitable<bool> {
                  HeaderList headers;
                  // The stated length lets the client find the end of "ok" while the connection
                  // stays open and keeps its place in the counts.
                  headers.emplace_back("Content-Length", "2");
                  co_return co_await writeResponse(context.stream, context.request, 200,
                                                   std::move(headers), "ok");
              },
              limits) {}
};

// Whether the server serves this connection: it answers a request, rather than closing it.
bool served(RawClient& client) {
    client.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    // A closed connection yields no "ok" and so counts as not served. A served one remains open,
    // so asking does not free its place.
    return bodyOf(client.readResponse()) == "ok";
}

// Connections past the per-address cap (the service's 256) are closed at once, others from that
// address and other addresses are served, and a closed connection frees its place; refusals are
// logged once per address and minute.
TEST(HttpServerCaps, ThePerAddressCapRefusesThe257thConnection) {
    test::CapturedLog log;
    HttpServerLimits limits;
    // Pins the default the test is built on: with a different cap, the 256 connections below would
    // not fill it exactly.
    ASSERT_EQ(limits.connectionsPerAddress, 256u);
    CappedServer server(limits);
    std::vector<std::unique_ptr<RawClient>> held;
    // None of these sends a request yet, so a place is taken by connecting, not by asking. Holding
    // the clients in the vector keeps them open.
    for (int i = 0; i < 256; ++i) held.push_back(std::make_unique<RawClient>(server.port()));
    RawClient refused(server.port());
    // A second refusal is needed to show that the log line is not repeated.
    RawClient refusedAgain(server.port());
    EXPECT_TRUE(refused.closedByPeer());
    EXPECT_TRUE(refusedAgain.closedByPeer());
    // The second argument is the address the client connects from, which makes this one a
    // different client to the server.
    RawClient other(server.port(), "127.0.0.2");
    EXPECT_TRUE(served(other));
    EXPECT_TRUE(served(*held.front()));
    // With the first and the 256th both answered, the refusals above began exactly one past the
    // cap.
    EXPECT_TRUE(served(*held.back()));

    held.pop_back();  // the server sees the end after a moment
    bool again = false;
    // Tries for about a second, 50 times with 20 ms between them, as the place is freed only when
    // the server notices the close.
    for (int attempt = 0; attempt < 50 && !again; ++attempt) {
        RawClient next(server.port());
        again = served(next);
        if (!again) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(again);
    const auto messages = log.messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.front(),
              "refused connection from 127.0.0.1: too many connections from this address");
    // Early retries in the loop may have been refused as well; they fall under the same address
    // and minute and must add no line.
    EXPECT_EQ(std::count(messages.begin(), messages.end(), messages.front()), 1);
}

// The global cap holds whatever the addresses, and its refusals are logged per address.
TEST(HttpServerCaps, TheGlobalCapHoldsAcrossAddresses) {
    test::CapturedLog log;
    HttpServerLimits limits;
    limits.connections = 5;
    // Three addresses with two connections each stay within their own cap but make six in all, so
    // the sixth can only be refused by the cap of five.
    limits.connectionsPerAddress = 2;
    CappedServer server(limits);
    const char* addresses[] = {"127.0.0.1", "127.0.0.2", "127.0.0.3"};
    std::vector<std::unique_ptr<RawClient>> clients;
    for (const char* address : addresses) {
        for (int i = 0; i < 2; ++i)
            clients.push_back(std::make_unique<RawClient>(server.port(), address));
    }
    // Accepted in order: five are served, the sixth (the second from 127.0.0.3) is not.
    for (std::size_t i = 0; i < 5; ++i) EXPECT_TRUE(served(*clients[i])) << i;
    EXPECT_TRUE(clients[5]->closedByPeer());
    // This address holds no connection yet, so nothing but the global cap can turn it away.
    RawClient fourth(server.port(), "127.0.0.4");
    EXPECT_TRUE(fourth.closedByPeer());
    const auto messages = log.waitForCount(2);
    // Both refusals fall close together, yet each address gets its own line, in the order in which
    // they were turned away.
    EXPECT_THAT(messages, ::testing::ElementsAre(
                              "refused connection from 127.0.0.3: too many open connections",
                              "refused connection from 127.0.0.4: too many open connections"));
}

}  // namespace
}  // namespace velmo
