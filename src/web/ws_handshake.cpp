#include "web/ws_handshake.h"

#include <algorithm>
#include <vector>

#include "common/ascii.h"
#include "web/response_head.h"
#include "web/sha1.h"
#include "web/uri_parse.h"

namespace velmo {
namespace {

constexpr std::string_view kAcceptGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

std::string_view trimBlanks(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

WsRefusal refuse(int status, std::string_view body, std::string_view extraHeaderLine = {}) {
    std::string response = "HTTP/1.1 " + std::to_string(status) + " ";
    response += reasonPhrase(status);
    response += "\r\n";
    if (!extraHeaderLine.empty()) {
        response += extraHeaderLine;
        response += "\r\n";
    }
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
    if (!parsed.parts || parsed.parts->scheme.empty() || !parsed.parts->hasAuthority ||
        parsed.parts->hostPort.empty()) {
        return false;
    }
    return equalsIgnoringCase(parsed.parts->hostPort, host);
}

// The items of Sec-WebSocket-Protocol, each trimmed of blanks; none when the value is blank.
std::vector<std::string_view> subprotocols(std::optional<std::string_view> header) {
    std::vector<std::string_view> items;
    std::string_view rest = trimBlanks(header.value_or(""));
    if (rest.empty()) return items;
    while (true) {
        const std::size_t comma = rest.find(',');
        items.push_back(trimBlanks(rest.substr(0, comma)));
        if (comma == std::string_view::npos) return items;
        rest.remove_prefix(comma + 1);
    }
}

}  // namespace

std::string wsAcceptValue(std::string_view key) {
    std::string text(key);
    text += kAcceptGuid;
    return base64Encode(sha1(text));
}

WsHandshakeResult checkWsHandshake(const WsHandshakeRequest& request) {
    if (request.method != "GET") return refuse(405, "bad method");
    if (lowerAscii(request.upgrade.value_or("")) != "websocket" ||
        lowerAscii(request.connection.value_or("")).find("upgrade") == std::string::npos) {
        return refuse(400, "not websocket protocol");
    }
    if (request.key.value_or("").empty()) return refuse(400, "mismatch challenge/response");
    if (request.version != "13") {
        return refuse(400, "missing or bad WebSocket Version", "Sec-WebSocket-Version: 13");
    }

    const std::string_view host = request.host.value_or("");
    std::string uri = request.secure ? "wss://" : "ws://";
    uri += host;
    uri += request.target;
    if (const UriParseResult parsed = parseRequestUri(uri); !parsed.parts) {
        return refuse(400, parsed.error);
    }

    if (!isSameOrigin(request.origin, host)) return refuse(403, {});

    const std::vector<std::string_view> protocols = subprotocols(request.protocol);
    if (protocols.size() > 1) return refuse(400, {});

    WsAccept accept;
    accept.acceptValue = wsAcceptValue(*request.key);
    accept.response =
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Accept: " +
        accept.acceptValue + "\r\n";
    if (!protocols.empty()) {
        accept.subprotocol = std::string(protocols.front());
        accept.response += "Sec-WebSocket-Protocol: " + *accept.subprotocol + "\r\n";
    }
    accept.response += "\r\n";
    return accept;
}

}  // namespace velmo
