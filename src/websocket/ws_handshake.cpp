/*
 * Judges a WebSocket upgrade request and composes the bytes to send back. checkWsHandshake tests
 * one condition after another and returns at the first that fails, with an answer built by refuse;
 * a request that passes gets the 101 answer, whose accept value comes from wsAcceptValue.
 * checkWsHost is a second, separate test of the same request and returns nothing when it has no
 * objection. The helpers share no state and pass views into the request's text, which must stay
 * alive during the calls.
 */
#include "websocket/ws_handshake.h"

#include <algorithm>
#include <vector>

#include "common/ascii.h"
#include "http/response_head.h"
#include "http/uri_parse.h"
#include "websocket/sha1.h"

namespace velmo {
namespace {

// Fixed by RFC 6455: the client computes the same digest with this text, so a change of one
// character makes it reject the answer.
constexpr std::string_view kAcceptGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

std::string_view trimBlanks(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t");
    // Without this return a text of blanks alone would give substr a start of npos, which throws
    // std::out_of_range.
    if (first == std::string_view::npos) return {};
    // For " ab " first is 1 and the last kept index 2, so the length is 2 - 1 + 1 = 2.
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

WsRefusal refuse(const WsHandshakeRequest& request, int status, std::string_view body,
                 std::string_view extraHeaderLine = {}) {
    std::string response = "HTTP/1.1 " + std::to_string(status) + " ";
    response += reasonPhrase(status);
    response += "\r\n";
    if (!extraHeaderLine.empty()) {
        response += extraHeaderLine;
        response += "\r\n";
    }
    // The policy lines must bring their own line ends, because the "\r\n" appended next is the
    // empty line that ends the head.
    response += answerPolicyLines(request.secure);
    response += "\r\n";
    response += body;
    return {status, std::move(response)};
}

// The Origin must be an absolute URI with an authority naming the same host and port as Host.
// Host has already parsed, so its port (if any) is all digits; comparing the two "host:port"
// texts without regard to case thus compares host names without case and ports as written, and
// an absent port matches only an absent port.
bool isSameOrigin(std::optional<std::string_view> origin, std::string_view host) {
    if (!origin) return false;
    const UriParseResult parsed = parseUri(*origin);
    // An Origin of "null", which browsers send for an opaque origin, has neither scheme nor
    // authority and so matches no Host.
    if (!parsed.parts || parsed.parts->scheme.empty() || !parsed.parts->hasAuthority ||
        parsed.parts->hostPort.empty()) {
        return false;
    }
    return equalsIgnoringCase(parsed.parts->hostPort, host);
}

bool isDecimalOctet(std::string_view text) {
    // Three digits reach 999 at most, so value cannot overflow; the last line then turns away 256
    // to 999.
    if (text.empty() || text.size() > 3) return false;
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return value <= 255;
}

// Each round takes one octet and its dot, and the remainder must be the fourth: "1.2.3" finds no
// third dot, and "1.2.3.4.5" leaves "4.5", which isDecimalOctet rejects for its dot.
bool isIPv4Literal(std::string_view text) {
    for (int i = 0; i < 3; ++i) {
        const std::size_t dot = text.find('.');
        if (dot == std::string_view::npos || !isDecimalOctet(text.substr(0, dot))) return false;
        text.remove_prefix(dot + 1);
    }
    return isDecimalOctet(text);
}

// What sits between the brackets of an IPv6 host: hex digits, colons, an embedded IPv4 part
// and a zone ("%25eth0").
bool isIPv6Literal(std::string_view text) {
    const std::size_t zone = text.find('%');
    // Without a '%' zone is npos, and substr then keeps the whole text.
    const std::string_view address = text.substr(0, zone);
    if (address.find(':') == std::string_view::npos) return false;
    return std::all_of(address.begin(), address.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ||
               c == ':' || c == '.';
    });
}

// Whether the host of a Host header value (port, if any, after it) is one a page of another site
// cannot have.
bool isTrustedHost(std::string_view hostPort, const std::vector<std::string>& trustedNames) {
    // Brackets are handled first, since the cut at the first ':' further down would split an IPv6
    // address. In "[::1]:80" close is 4, so the 3 characters from index 1 give "::1".
    if (hostPort.starts_with('[')) {
        const std::size_t close = hostPort.find(']');
        return close != std::string_view::npos && isIPv6Literal(hostPort.substr(1, close - 1));
    }
    if (hostPort.find('@') != std::string_view::npos) return false;
    std::string_view name = hostPort.substr(0, hostPort.find(':'));
    if (isIPv4Literal(name)) return true;
    if (name.ends_with('.')) name.remove_suffix(1);
    // An absent Host arrives here as an empty text; it must not match an empty or "." entry in
    // trustedNames.
    if (name.empty()) return false;
    if (equalsIgnoringCase(name, "localhost")) return true;
    return std::any_of(trustedNames.begin(), trustedNames.end(),
                       [name](const std::string& trusted) {
                           std::string_view t = trusted;
                           if (t.ends_with('.')) t.remove_suffix(1);
                           return equalsIgnoringCase(name, t);
                       });
}

bool isWebScheme(std::optional<std::string_view> origin) {
    if (!origin) return false;
    const UriParseResult parsed = parseUri(*origin);
    if (!parsed.parts) return false;
    const std::string scheme = lowerAscii(parsed.parts->scheme);
    return scheme == "http" || scheme == "https";
}

// The items of Sec-WebSocket-Protocol, each trimmed of blanks; none when the value is blank.
std::vector<std::string_view> subprotocols(std::optional<std::string_view> header) {
    std::vector<std::string_view> items;
    std::string_view rest = trimBlanks(header.value_or(""));
    if (rest.empty()) return items;
    while (true) {
        const std::size_t comma = rest.find(',');
        // The last item has no comma, so substr(0, npos) takes all that is left. Empty items are
        // kept: "a," yields "a" and "", which checkWsHandshake counts as two.
        items.push_back(trimBlanks(rest.substr(0, comma)));
        if (comma == std::string_view::npos) return items;
        rest.remove_prefix(comma + 1);
    }
}

}  // namespace

std::string wsAcceptValue(std::string_view key) {
    // The key enters the digest as the text that was sent, not decoded from base64.
    std::string text(key);
    text += kAcceptGuid;
    return base64Encode(sha1(text));
}

std::optional<WsRefusal> checkWsHost(const WsHandshakeRequest& request,
                                     const std::vector<std::string>& trustedNames) {
    if (!isWebScheme(request.origin) || !isTrustedHost(request.host.value_or(""), trustedNames)) {
        return refuse(request, 403, {});
    }
    return std::nullopt;
}

WsHandshakeResult checkWsHandshake(const WsHandshakeRequest& request) {
    if (request.method != "GET") return refuse(request, 405, "bad method");
    // Upgrade must match as a whole, while Connection is searched because it is often a list, such
    // as "keep-alive, Upgrade".
    if (lowerAscii(request.upgrade.value_or("")) != "websocket" ||
        lowerAscii(request.connection.value_or("")).find("upgrade") == std::string::npos) {
        return refuse(request, 400, "not websocket protocol");
    }
    // Also guarantees that the key is present where it is dereferenced below.
    if (request.key.value_or("").empty())
        return refuse(request, 400, "mismatch challenge/response");
    // An absent version compares unequal to "13" and is refused here too.
    if (request.version != "13") {
        return refuse(request, 400, "missing or bad WebSocket Version",
                      "Sec-WebSocket-Version: 13");
    }
    if (request.repeatedHostOrOrigin)
        return refuse(request, 400, "duplicate Host or Origin header");

    const std::string_view host = request.host.value_or("");
    std::string uri = request.secure ? "wss://" : "ws://";
    uri += host;
    uri += request.target;
    if (const UriParseResult parsed = parseRequestUri(uri); !parsed.parts) {
        return refuse(request, 400, parsed.error);
    }

    if (!isSameOrigin(request.origin, host)) return refuse(request, 403, {});

    const std::vector<std::string_view> protocols = subprotocols(request.protocol);
    if (protocols.size() > 1) return refuse(request, 400, {});

    WsAccept accept;
    accept.acceptValue = wsAcceptValue(*request.key);
    accept.response =
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Accept: " +
        accept.acceptValue + "\r\n" + answerPolicyLines(request.secure);
    // The line is sent only in reply to a request for a subprotocol, as a client must fail the
    // connection if it is given one it did not ask for. The name is copied, so the result does not
    // depend on the request's text.
    if (!protocols.empty()) {
        accept.subprotocol = std::string(protocols.front());
        accept.response += "Sec-WebSocket-Protocol: " + *accept.subprotocol + "\r\n";
    }
    accept.response += "\r\n";
    return accept;
}

}  // namespace velmo
