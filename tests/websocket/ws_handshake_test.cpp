/*
 * Checks the server's answer to a WebSocket opening request, down to the exact bytes. The tests
 * build on validRequest, which passes each check, and change only the fields under test, so a
 * refusal can be traced to that change. checkWsHandshake yields a variant holding either WsAccept
 * or WsRefusal; checkWsHost is called separately with a list of trusted names and yields a refusal
 * or nothing. Expected responses are put together from shared header blocks, so a change to the
 * headers or their order shows up across the tests.
 */
#include "websocket/ws_handshake.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velmo {
namespace {

// The example key and answer of RFC 6455. The expected value thus comes from outside the code
// under test, and a wrong hash or encoding can't agree with itself.
constexpr std::string_view kSampleKey = "dGhlIHNhbXBsZSBub25jZQ==";
constexpr std::string_view kSampleAccept = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";

// A request that passes every check: a console page on the same host opening its WebSocket.
WsHandshakeRequest validRequest() {
    // Fields not set here keep their defaults. The tests count on that: no subprotocol is asked
    // for, and the expected answers carry the plain HTTP headers unless a test sets secure.
    WsHandshakeRequest request;
    request.method = "GET";
    request.target = "/K1/?ip=192.168.1.20";
    request.host = "192.168.1.5:11101";
    request.upgrade = "websocket";
    request.connection = "Upgrade";
    request.key = kSampleKey;
    request.version = "13";
    request.origin = "http://192.168.1.5:11101";
    return request;
}

// The headers every answer carries, over plain HTTP and over TLS (response_head.h).
const std::string kPlainPolicy =
    "Content-Security-Policy: frame-ancestors 'none'\r\nX-Content-Type-Options: nosniff\r\n"
    "X-Frame-Options: DENY\r\n";
// The same block as kPlainPolicy with Strict-Transport-Security added in its alphabetical place.
// Whole responses are compared, so the position of the line counts as much as its text. The
// max-age is 365 days of 86400 seconds.
const std::string kTlsPolicy =
    "Content-Security-Policy: frame-ancestors 'none'\r\n"
    "Strict-Transport-Security: max-age=31536000\r\nX-Content-Type-Options: nosniff\r\n"
    "X-Frame-Options: DENY\r\n";

// extraLines must be whole header lines, each with its own "\r\n", because they go in after the
// policy headers as they are. The last "\r\n" is the empty line that ends the head; with no extra
// lines it follows the policy directly.
std::string acceptResponse(std::string_view extraLines = "") {
    return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Accept: " +
           std::string(kSampleAccept) + "\r\n" + kPlainPolicy + std::string(extraLines) + "\r\n";
}

// The refusal's bytes, or a description of the success for the failure message.
std::string refusalOf(const WsHandshakeRequest& request) {
    // One string stands for both outcomes, so a test can compare it directly. "(accepted)" can't
    // be mistaken for a refusal, as the expected ones begin with "HTTP/1.1".
    const WsHandshakeResult result = checkWsHandshake(request);
    if (const auto* refusal = std::get_if<WsRefusal>(&result)) return refusal->response;
    return "(accepted)";
}

TEST(WsHandshake, AcceptsWithTheRfc6455SampleKey) {
    // Kept in a local because accept points into it; get_if on a temporary would leave nothing to
    // point at.
    const WsHandshakeResult result = checkWsHandshake(validRequest());
    const auto* accept = std::get_if<WsAccept>(&result);
    // ASSERT ends the test here on a refusal, before the null pointer is used below. The refusal
    // text is worked out only when the assertion fails.
    ASSERT_NE(accept, nullptr) << refusalOf(validRequest());
    EXPECT_EQ(accept->acceptValue, kSampleAccept);
    EXPECT_EQ(accept->subprotocol, std::nullopt);
    EXPECT_EQ(accept->response, acceptResponse());
    EXPECT_EQ(wsAcceptValue(kSampleKey), kSampleAccept);
}

TEST(WsHandshake, HeaderValuesMatchWithoutRegardToCase) {
    WsHandshakeRequest request = validRequest();
    request.upgrade = "WebSocket";
    // Connection is read as a list, and the wanted token may stand after others. Upgrade is
    // stricter: "websocket, h2c" is refused in the next test.
    request.connection = "keep-alive, UPGRADE";
    EXPECT_TRUE(std::holds_alternative<WsAccept>(checkWsHandshake(request))) << refusalOf(request);
}

// One row of the refusal table: change damages a fresh valid request, and response is the full
// answer expected. response is only a view, so the string behind it must outlive the table.
struct RefusalCase {
    std::string_view name;
    std::function<void(WsHandshakeRequest&)> change;
    std::string_view response;
};

// Each case breaks one check, and every later one it can, so the order of the checks shows.
TEST(WsHandshake, RefusesAtTheFirstFailingCheck) {
    // The expected answers are named strings because the table rows hold views of them. A string
    // put together inside a row would be gone once the table is initialised.
    const std::string badMethod =
        "HTTP/1.1 405 Method Not Allowed\r\n" + kPlainPolicy + "\r\nbad method";
    const std::string notWebSocket =
        "HTTP/1.1 400 Bad Request\r\n" + kPlainPolicy + "\r\nnot websocket protocol";
    const std::string noKey =
        "HTTP/1.1 400 Bad Request\r\n" + kPlainPolicy + "\r\nmismatch challenge/response";
    // Only this refusal has a header of its own, naming the version the server speaks. It comes
    // ahead of the policy headers.
    const std::string badVersion = "HTTP/1.1 400 Bad Request\r\nSec-WebSocket-Version: 13\r\n" +
                                   kPlainPolicy + "\r\nmissing or bad WebSocket Version";
    const std::string badUri =
        "HTTP/1.1 400 Bad Request\r\n" + kPlainPolicy +
        "\r\nparse \"ws://bad host/K1/?ip=192.168.1.20\": invalid character \" \" in host name";
    // A refused Origin and a surplus of subprotocols both end after the head, with no body text;
    // only the status tells them apart.
    const std::string forbidden = "HTTP/1.1 403 Forbidden\r\n" + kPlainPolicy + "\r\n";
    const std::string twoProtocols = "HTTP/1.1 400 Bad Request\r\n" + kPlainPolicy + "\r\n";
    const std::string duplicate =
        "HTTP/1.1 400 Bad Request\r\n" + kPlainPolicy + "\r\nduplicate Host or Origin header";

    // Rows with two faults fix the order: method, Upgrade and Connection, key, version, repeated
    // Host or Origin, URI, Origin, subprotocols. For example, "version 8, a second Host" expects
    // the version answer, so the version is judged before the repeat. Moving a check in the code
    // changes which answer such a row gets.
    const RefusalCase cases[] = {
        {"POST and nothing else right",
         [](auto& r) {
             r.method = "POST";
             r.upgrade.reset();
             r.key.reset();
             r.version = "8";
             r.origin.reset();
         },
         badMethod},
        {"method in lower case", [](auto& r) { r.method = "get"; }, badMethod},
        {"no Upgrade, no key",
         [](auto& r) {
             r.upgrade.reset();
             r.key.reset();
         },
         notWebSocket},
        {"Upgrade of another protocol", [](auto& r) { r.upgrade = "h2c"; }, notWebSocket},
        {"Upgrade naming two protocols", [](auto& r) { r.upgrade = "websocket, h2c"; },
         notWebSocket},
        {"Connection without upgrade", [](auto& r) { r.connection = "keep-alive"; }, notWebSocket},
        {"no Connection", [](auto& r) { r.connection.reset(); }, notWebSocket},
        {"no key, bad version",
         [](auto& r) {
             r.key.reset();
             r.version = "8";
         },
         noKey},
        {"empty key", [](auto& r) { r.key = ""; }, noKey},
        {"version 8, bad host",
         [](auto& r) {
             r.version = "8";
             r.host = "bad host";
         },
         badVersion},
        {"no version", [](auto& r) { r.version.reset(); }, badVersion},
        {"version 8, a second Host",
         [](auto& r) {
             r.version = "8";
             r.repeatedHostOrOrigin = true;
         },
         badVersion},
        {"a second Host or Origin, bad host, no Origin",
         [](auto& r) {
             // The bad host and the missing Origin would each be refused too, with other answers;
             // getting the duplicate answer proves this check runs ahead of both.
             r.repeatedHostOrOrigin = true;
             r.host = "bad host";
             r.origin.reset();
         },
         duplicate},
        {"version with a blank", [](auto& r) { r.version = "13 "; }, badVersion},
        {"bad host, no Origin",
         [](auto& r) {
             r.host = "bad host";
             r.origin.reset();
         },
         badUri},
        {"no Origin, two subprotocols",
         [](auto& r) {
             r.origin.reset();
             // The comma alone makes two entries. The rows further down show that empty ones
             // count: "chat, " and "," are refused like two real names.
             r.protocol = "a, b";
         },
         forbidden},
        {"two subprotocols", [](auto& r) { r.protocol = "chat, superchat"; }, twoProtocols},
        {"a second, empty subprotocol", [](auto& r) { r.protocol = "chat, "; }, twoProtocols},
        {"two empty subprotocols", [](auto& r) { r.protocol = ","; }, twoProtocols},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each row, so one row's damage doesn't carry over to the next.
        WsHandshakeRequest request = validRequest();
        c.change(request);
        const WsHandshakeResult result = checkWsHandshake(request);
        const auto* refusal = std::get_if<WsRefusal>(&result);
        ASSERT_NE(refusal, nullptr);
        // "HTTP/1.1 " is nine characters long, so substr(9, 3) below picks out the status code,
        // such as "405" from badMethod.
        EXPECT_EQ(refusal->response, c.response);
        // The status is the one of the status line.
        EXPECT_EQ(std::to_string(refusal->status), c.response.substr(9, 3));
    }
}

TEST(WsHandshake, AnswersUnparsableRequestUriWithTheParseError) {
    struct Case {
        std::string_view host;
        std::string_view target;
        // Selects wss instead of ws in the quoted URI, and the header block with
        // Strict-Transport-Security.
        bool secure;
        std::string_view error;  // empty: the URI parses
    };
    const Case cases[] = {
        {"bad host", "/", false, R"(parse "ws://bad host/": invalid character " " in host name)"},
        {"bad host", "/", true, R"(parse "wss://bad host/": invalid character " " in host name)"},
        {"a{b}", "/", false, R"(parse "ws://a{b}/": invalid character "{" in host name)"},
        {"host:80a", "/", false, R"(parse "ws://host:80a/": invalid port ":80a" after host)"},
        {"host:80:x", "/", false, R"(parse "ws://host:80:x/": invalid port ":x" after host)"},
        {"[::1", "/", false, R"(parse "ws://[::1/": missing ']' in host)"},
        {"[::1]x", "/", false, R"(parse "ws://[::1]x/": invalid port "x" after host)"},
        {"[::1]:8o", "/", false, R"(parse "ws://[::1]:8o/": invalid port ":8o" after host)"},
        {"ex%41mple", "/", false, R"(parse "ws://ex%41mple/": invalid URL escape "%41")"},
        {"[fe80::1%25%2F]", "/", false,
         R"(parse "ws://[fe80::1%25%2F]/": invalid URL escape "%2F")"},
        {"host", "/a%zz", false, R"(parse "ws://host/a%zz": invalid URL escape "%zz")"},
        {"host", "/a%4", false, R"(parse "ws://host/a%4": invalid URL escape "%4")"},
        {"us^er@host", "/", false, R"(parse "ws://us^er@host/": invalid userinfo)"},
        {"u%4@host", "/", false, R"(parse "ws://u%4@host/": invalid URL escape "%4")"},
        // Control characters anywhere, shown escaped; so are bytes that are not UTF-8.
        {"host", "/a\tb", false, R"(parse "ws://host/a\tb": invalid control character in URL)"},
        {"ho\x01st", "/", false, R"(parse "ws://ho\x01st/": invalid control character in URL)"},
        {"a b\xff\"", "/", false, R"(parse "ws://a b\xff\"/": invalid character " " in host name)"},
        // Valid: escaped non-ASCII and zones, UTF-8 host names, anything in the query.
        {"ex%C3%A4mple", "/", false, ""},
        {"[fe80::1%25eth0]:11101", "/", false, ""},
        {"b\u00fccher", "/", false, ""},
        {"host:", "/x?y=%zz&\"", false, ""},
        {"", "/", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.host) + std::string(c.target));
        WsHandshakeRequest request = validRequest();
        request.host = c.host;
        request.target = c.target;
        request.secure = c.secure;
        // Origin, the next check, refuses a valid URI with 403.
        request.origin.reset();
        const std::string& policy = c.secure ? kTlsPolicy : kPlainPolicy;
        // A valid URI is recognised by getting as far as the next check: an empty error expects
        // 403, any other text expects 400 with that text as the body.
        const std::string expected =
            c.error.empty()
                ? "HTTP/1.1 403 Forbidden\r\n" + policy + "\r\n"
                : "HTTP/1.1 400 Bad Request\r\n" + policy + "\r\n" + std::string(c.error);
        EXPECT_EQ(refusalOf(request), expected);
    }
}

TEST(WsHandshake, OriginMustNameTheHostAndPortOfHost) {
    struct Case {
        // Optional, so that an absent header and an empty one are separate cases.
        std::optional<std::string_view> host;
        std::optional<std::string_view> origin;
        bool accepted;
    };
    // Host names match without regard to case, and a path after the origin is ignored. Ports are
    // compared as text, so "011101" doesn't match "11101". The last row has an empty host in the
    // Origin and no Host at all; two missing names must not count as equal.
    const Case cases[] = {
        {"192.168.1.5:11101", "http://192.168.1.5:11101", true},
        {"Velmo-PC:11101", "http://velmo-pc:11101", true},
        {"velmo-pc:11101", "HTTPS://VELMO-PC:11101/K1/", true},
        {"velmo-pc", "http://velmo-pc", true},
        {"[::1]:11101", "http://[::1]:11101", true},
        // Ports as written: an absent port matches only an absent one.
        {"velmo-pc:11101", "http://velmo-pc", false},
        {"velmo-pc", "http://velmo-pc:80", false},
        {"velmo-pc:11101", "http://velmo-pc:011101", false},
        {"velmo-pc:11101", "http://velmo-pc:11102", false},
        {"velmo-pc:11101", "http://other-pc:11101", false},
        // Not an absolute URI with a host, or none at all.
        {"velmo-pc:11101", "null", false},
        {"velmo-pc:11101", "velmo-pc:11101", false},
        {"velmo-pc:11101", "//velmo-pc:11101", false},
        {"velmo-pc:11101", "http://velmo pc:11101", false},
        {"velmo-pc:11101", "", false},
        {"velmo-pc:11101", std::nullopt, false},
        {std::nullopt, "http://velmo-pc", false},
        {std::nullopt, "http://", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.host.value_or("(absent)")) + " / " +
                     std::string(c.origin.value_or("(absent)")));
        WsHandshakeRequest request = validRequest();
        request.host = c.host;
        request.origin = c.origin;
        EXPECT_EQ(refusalOf(request),
                  c.accepted ? "(accepted)" : "HTTP/1.1 403 Forbidden\r\n" + kPlainPolicy + "\r\n");
    }
}

TEST(WsHandshake, NamesTheOneSubprotocolAskedFor) {
    struct Case {
        std::optional<std::string_view> header;
        std::optional<std::string> subprotocol;
    };
    // An empty or blank header counts as asking for nothing and is accepted, unlike ",", which is
    // refused as two entries. Blanks and tabs around a single name are dropped.
    const Case cases[] = {
        {std::nullopt, std::nullopt}, {"", std::nullopt}, {" \t ", std::nullopt}, {"chat", "chat"},
        {" \tchat ", "chat"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.header.value_or("(absent)")));
        WsHandshakeRequest request = validRequest();
        request.protocol = c.header;
        const WsHandshakeResult result = checkWsHandshake(request);
        const auto* accept = std::get_if<WsAccept>(&result);
        ASSERT_NE(accept, nullptr) << refusalOf(request);
        EXPECT_EQ(accept->subprotocol, c.subprotocol);
        // The answer repeats the trimmed name: " \tchat " gives "Sec-WebSocket-Protocol: chat".
        // With no name the header line is left out altogether, not sent empty.
        EXPECT_EQ(accept->response,
                  acceptResponse(
                      c.subprotocol ? "Sec-WebSocket-Protocol: " + *c.subprotocol + "\r\n" : ""));
    }
}

// What a page of another site can never send: a Host that is an address, localhost or a name
// the machine answers to, and an Origin of the web's own schemes.
TEST(WsHandshake, HostMustBeAnAddressOrATrustedName) {
    // Names match as a whole, without regard to case or to a final dot on either side:
    // "ops.example." covers the host "ops.example", and "panel.site.example" covers
    // "panel.site.example.". The entry "panel" doesn't cover "panel.evil.example".
    const std::vector<std::string> trusted = {"panel", "panel.site.example", "ops.example."};
    struct Case {
        std::string_view host;
        std::string_view origin;  // empty: the same host over http
        bool accepted;
    };
    const Case cases[] = {
        {"192.168.1.5:11101", "", true},
        {"192.168.1.5", "", true},
        {"[::1]:11101", "", true},
        {"[fe80::1%25eth0]:11101", "", true},
        {"[::ffff:192.168.1.5]", "", true},
        {"localhost:11101", "", true},
        {"LocalHost:11101", "", true},
        {"localhost.:11101", "", true},
        {"panel:11101", "", true},
        {"PANEL.Site.Example:11101", "", true},
        {"ops.example:11101", "", true},
        {"panel.site.example.:11101", "", true},
        {"192.168.1.5:11101", "https://192.168.1.5:11101", true},
        {"192.168.1.5:11101", "HTTP://192.168.1.5:11101", true},
        // A name the site did not list: the rebinding case.
        {"rebind.test:11101", "", false},
        {"panel.evil.example:11101", "", false},
        {"localhost.evil.example:11101", "", false},
        {"192.168.1.5.nip.io:11101", "", false},
        {"1.2.3:11101", "", false},
        {"1.2.3.256:11101", "", false},
        {"[evil.example]:11101", "", false},
        {"user@192.168.1.5:11101", "", false},
        {":11101", "", false},
        {"", "", false},
        // Origins of other schemes.
        {"192.168.1.5:11101", "chrome-extension://192.168.1.5:11101", false},
        {"192.168.1.5:11101", "file://192.168.1.5:11101", false},
        {"192.168.1.5:11101", "ws://192.168.1.5:11101", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.host) + " from " + std::string(c.origin));
        WsHandshakeRequest request = validRequest();
        request.host = c.host;
        // A named string, so the text lives through the call below even if the request holds just
        // a view of it.
        const std::string origin =
            c.origin.empty() ? "http://" + std::string(c.host) : std::string(c.origin);
        request.origin = origin;
        // An empty result means the request passes; otherwise it holds the refusal to send.
        const auto refusal = checkWsHost(request, trusted);
        if (c.accepted) {
            EXPECT_EQ(refusal, std::nullopt);
        } else {
            ASSERT_NE(refusal, std::nullopt);
            EXPECT_EQ(refusal->response, "HTTP/1.1 403 Forbidden\r\n" + kPlainPolicy + "\r\n");
        }
    }
    // Without an Origin there is nothing to judge the page by.
    WsHandshakeRequest request = validRequest();
    // The host is still a valid address here, so the refusal can only come from the missing
    // Origin.
    request.origin.reset();
    EXPECT_NE(checkWsHost(request, trusted), std::nullopt);
}

}  // namespace
}  // namespace velmo
