// The server side of the WebSocket opening handshake (RFC 6455, version 13 only): judges an
// upgrade request and gives the exact bytes to write back, the 101 answer or a refusal, both with
// the policy headers every answer carries (response_head.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmo {

// What the handshake reads of the request. Each header is its first value, absent when the
// request lacks the header (header names match without regard to case).
struct WsHandshakeRequest {
    std::string_view method;
    std::string_view target;  // the request URI as sent, query included
    bool secure = false;      // on TLS the URI is checked with the scheme "wss"
    std::optional<std::string_view> host;
    std::optional<std::string_view> upgrade;
    std::optional<std::string_view> connection;
    std::optional<std::string_view> key;      // Sec-WebSocket-Key
    std::optional<std::string_view> version;  // Sec-WebSocket-Version
    std::optional<std::string_view> origin;
    std::optional<std::string_view> protocol;  // Sec-WebSocket-Protocol
    // Host or Origin appears more than once: which one a proxy or the browser meant is unknown,
    // so neither can be judged.
    bool repeatedHostOrOrigin = false;
};

// The handshake succeeds: `response` is the complete 101 answer, empty line included.
struct WsAccept {
    std::string acceptValue;                 // Sec-WebSocket-Accept
    std::optional<std::string> subprotocol;  // when the client asked for exactly one
    std::string response;
};

// The handshake fails: `response` is the complete answer, status line to body, with no length
// header; the connection is to be closed after it.
struct WsRefusal {
    int status;
    std::string response;
};

using WsHandshakeResult = std::variant<WsAccept, WsRefusal>;

// Runs the checks in order, the first failure decides: the method is GET (else 405); Upgrade is
// "websocket" and Connection contains "upgrade", without regard to case (else 400); a key is
// given (400); the version is "13" (400, naming the version served); Host and Origin each
// appear at most once (400, "duplicate Host or Origin header"); the scheme, Host and target
// parse as a request URI (400 with the parse error as body); Origin is an absolute URI naming
// the host and port of Host (403); at most one subprotocol is asked for (400).
WsHandshakeResult checkWsHandshake(const WsHandshakeRequest& request);

// Refuses a handshake that passed checkWsHandshake but may come from a page of another site: one
// whose name a name server later pointed at this host (DNS rebinding), so that Host and Origin
// agree while naming that site. The Origin's scheme must be http or https, and Host must name an
// IP address literal (IPv4, or IPv6 in brackets), "localhost", or one of `trustedNames` (this
// machine's own names and those the site adds; compared without regard to case, a final dot
// ignored). The refusal is 403 without a body, as for a foreign Origin.
std::optional<WsRefusal> checkWsHost(const WsHandshakeRequest& request,
                                     const std::vector<std::string>& trustedNames);

// The Sec-WebSocket-Accept value for a Sec-WebSocket-Key: base64 of the SHA-1 of the key followed
// by the GUID of RFC 6455.
std::string wsAcceptValue(std::string_view key);

}  // namespace velmo
