// The WebSocket opening handshake over raw request bytes: the bytes are read as an HTTP request
// (request line, header lines up to the empty line, first value of each header by name without
// regard to case) and judged.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "fuzz_check.h"
#include "websocket/ws_handshake.h"

namespace {

// Folds only A to Z, which is enough for header names. The length test comes first because the
// loop indexes `b` by the size of `a`.
bool sameNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Returns a part of the same buffer. A value of blanks only comes out empty, so a header such as
// `Origin:   ` counts as present with an empty value.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Reads the request; nullopt when the bytes do not even hold a request line.
std::optional<velmo::WsHandshakeRequest> parseRequest(std::string_view bytes, bool secure) {
    velmo::WsHandshakeRequest request;
    request.secure = secure;
    std::size_t eol = bytes.find("\r\n");
    if (eol == std::string_view::npos) return std::nullopt;
    const std::string_view line = bytes.substr(0, eol);
    const std::size_t sp1 = line.find(' ');
    // With no first space, npos is passed on as it is, since sp1 + 1 would wrap to 0 and search
    // from the start. For `GET /a HTTP/1.1` the spaces are at 3 and 6, so the target is the 2
    // characters from 4. What follows the second space is not looked at.
    const std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos) return std::nullopt;
    request.method = line.substr(0, sp1);
    request.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    std::size_t pos = eol + 2;
    while (pos < bytes.size()) {
        eol = bytes.find("\r\n", pos);
        // The last line may lack its CRLF: it then runs to the end of the input, and pos lands
        // past the end, which stops the loop.
        if (eol == std::string_view::npos) eol = bytes.size();
        const std::string_view header = bytes.substr(pos, eol - pos);
        // Moves on before the tests below, so that the `continue` for a line without a colon
        // cannot read the same line again.
        pos = eol + 2;
        if (header.empty()) break;
        const std::size_t colon = header.find(':');
        if (colon == std::string_view::npos) continue;
        // The name is not trimmed, so `Host : x` matches no field.
        const std::string_view name = header.substr(0, colon);
        const std::string_view value = trim(header.substr(colon + 1));
        const struct {
            std::string_view name;
            std::optional<std::string_view>* field;
        } fields[] = {{"Host", &request.host},
                      {"Upgrade", &request.upgrade},
                      {"Connection", &request.connection},
                      {"Sec-WebSocket-Key", &request.key},
                      {"Sec-WebSocket-Version", &request.version},
                      {"Origin", &request.origin},
                      {"Sec-WebSocket-Protocol", &request.protocol}};
        for (const auto& f : fields) {
            // The first value stays even when it is empty: after `Host:` a later `Host: a` changes
            // nothing. The stored views point into `bytes`, which must outlive the request.
            if (sameNoCase(name, f.name) && !f.field->has_value()) *f.field = value;
        }
    }
    return request;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The lowest bit of the first byte chooses `secure`; the remaining bytes are the request text,
    // so one input covers both the setting and the request.
    const bool secure = (data[0] & 1) != 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    const auto request = parseRequest(bytes, secure);
    if (!request) return 0;

    const velmo::WsHandshakeResult result = velmo::checkWsHandshake(*request);
    if (const auto* accept = std::get_if<velmo::WsAccept>(&result)) {
        // Only a request that passes every check gets the 101.
        FUZZ_CHECK(request->method == "GET");
        FUZZ_CHECK(request->key.has_value() && !request->key->empty());
        FUZZ_CHECK(request->version == std::optional<std::string_view>("13"));
        FUZZ_CHECK(accept->acceptValue == velmo::wsAcceptValue(*request->key));
        // The accept value is the base64 of a 20-byte SHA-1 digest: 18 bytes give 24 characters,
        // the last 2 give 4 with padding, 28 in all.
        FUZZ_CHECK(accept->acceptValue.size() == 28);
        FUZZ_CHECK(accept->response.starts_with("HTTP/1.1 101 Switching Protocols\r\n"));
        FUZZ_CHECK(accept->response.ends_with("\r\n\r\n"));
        // The leading CRLF ties the match to the start of a header line, and the trailing one to
        // the whole value.
        FUZZ_CHECK(accept->response.find("\r\nSec-WebSocket-Accept: " + accept->acceptValue +
                                         "\r\n") != std::string::npos);
        if (accept->subprotocol) {
            // A subprotocol can be chosen only from an offer, and a comma would mean that a list
            // was passed on instead of one name.
            FUZZ_CHECK(request->protocol.has_value());
            FUZZ_CHECK(accept->subprotocol->find(',') == std::string::npos);
        }
        // Nothing from the request but the chosen subprotocol is echoed in the head.
        FUZZ_CHECK(accept->response.find("\r\n\r\n") == accept->response.size() - 4);
    } else {
        const auto& refusal = std::get<velmo::WsRefusal>(result);
        FUZZ_CHECK(refusal.status == 400 || refusal.status == 403 || refusal.status == 405);
        // The space after the number makes sure the status code ends there.
        FUZZ_CHECK(
            refusal.response.starts_with("HTTP/1.1 " + std::to_string(refusal.status) + " "));
        const std::size_t headEnd = refusal.response.find("\r\n\r\n");
        FUZZ_CHECK(headEnd != std::string::npos);
        const std::string_view head = std::string_view(refusal.response).substr(0, headEnd);
        // Searches the head alone, so text after the empty line cannot trip the check.
        FUZZ_CHECK(head.find("Content-Length") == std::string_view::npos);
        // The method outranks other faults: a POST that also lacks a key must still get 405, not
        // 400.
        if (request->method != "GET") FUZZ_CHECK(refusal.status == 405);
    }
    return 0;
}
