#include "http/uri_parse.h"

#include <algorithm>
#include <cstdio>

#include "common/percent_decoding.h"
#include "common/utf8.h"

namespace velmo {
namespace {

// What part of a URI a text is, for the rules of its percent escapes and characters.
enum class Component { Host, Zone, Other };

bool isHexDigit(char c) {
    return hexDigitValue(c) >= 0;
}

bool isAlphaNumeric(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// ASCII bytes a host may hold as they are: unreserved characters, sub-delimiters, ':' of the
// port, the brackets of an IPv6 literal, and '<', '>', '"', which could not be escaped either.
bool isHostByte(unsigned char c) {
    return isAlphaNumeric(static_cast<char>(c)) ||
           std::string_view("-_.~!$&'()*+,;=:[]<>\"").find(static_cast<char>(c)) !=
               std::string_view::npos;
}

std::string hexByte(const char* prefix, unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%s%02x", prefix, value);
    return text;
}

// Length of the well-formed UTF-8 sequence at the start of `text`, 0 when there is none.
std::size_t utf8SequenceLength(std::string_view text) {
    const Utf8Lead lead = utf8Lead(static_cast<unsigned char>(text[0]));
    const auto length = static_cast<std::size_t>(lead.length);
    if (length < 2 || text.size() < length) return 0;
    const auto second = static_cast<unsigned char>(text[1]);
    if (second < lead.secondMin || second > lead.secondMax) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[i]);
        if (next < 0x80 || next > 0xBF) return 0;
    }
    return length;
}

// `text` in double quotes, readable whatever it holds: quotes and backslashes escaped, control
// characters as \t, \n, ... or \xNN, C1 controls as \u00NN, bytes that are not UTF-8 as \xNN.
std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const std::size_t length = utf8SequenceLength(text.substr(i));
            if (length == 0) {
                out += hexByte("\\x", c);
                ++i;
            } else if (c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
                out += hexByte("\\u00", static_cast<unsigned char>(text[i + 1]));
                i += length;
            } else {
                out += text.substr(i, length);
                i += length;
            }
            continue;
        }
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\a':
                out += "\\a";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\v':
                out += "\\v";
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    out += hexByte("\\x", c);
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
        ++i;
    }
    out += '"';
    return out;
}

// Checks the percent escapes of `text` and, in a host, its characters. Returns the reason it
// fails, empty when it passes.
std::string checkComponent(std::string_view text, Component component) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '%') {
            if (i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2])) {
                return "invalid URL escape " + quoted(text.substr(i, 3));
            }
            const std::string_view escape = text.substr(i, 3);
            const auto value = static_cast<unsigned char>(hexDigitValue(text[i + 1]) * 16 +
                                                          hexDigitValue(text[i + 2]));
            // A host may escape only non-ASCII bytes, except "%25" before an IPv6 zone; the
            // zone may escape what a host could hold as it is, and blanks.
            const bool refused =
                escape != "%25" &&
                ((component == Component::Host && value < 0x80) ||
                 (component == Component::Zone && value != ' ' && !isHostByte(value)));
            if (refused) return "invalid URL escape " + quoted(escape);
            i += 2;
        } else if (component != Component::Other && c < 0x80 && !isHostByte(c)) {
            return "invalid character " + quoted(text.substr(i, 1)) + " in host name";
        }
    }
    return {};
}

// Empty, or ':' followed by nothing but digits.
bool isValidOptionalPort(std::string_view colonPort) {
    if (colonPort.empty()) return true;
    return colonPort[0] == ':' && std::all_of(colonPort.begin() + 1, colonPort.end(),
                                              [](char c) { return c >= '0' && c <= '9'; });
}

std::string checkHost(std::string_view host) {
    std::string_view colonPort;
    if (host.starts_with('[')) {
        const std::size_t close = host.rfind(']');
        if (close == std::string_view::npos) return "missing ']' in host";
        colonPort = host.substr(close + 1);
        if (!isValidOptionalPort(colonPort)) {
            return "invalid port " + quoted(colonPort) + " after host";
        }
        // An IPv6 literal may carry a zone, introduced by an escaped '%'.
        const std::size_t zone = host.substr(0, close).find("%25");
        if (zone != std::string_view::npos) {
            std::string reason = checkComponent(host.substr(0, zone), Component::Host);
            if (reason.empty()) {
                reason = checkComponent(host.substr(zone, close - zone), Component::Zone);
            }
            if (reason.empty()) reason = checkComponent(host.substr(close), Component::Host);
            return reason;
        }
    } else if (const std::size_t colon = host.rfind(':'); colon != std::string_view::npos) {
        colonPort = host.substr(colon);
        if (!isValidOptionalPort(colonPort)) {
            return "invalid port " + quoted(colonPort) + " after host";
        }
    }
    return checkComponent(host, Component::Host);
}

bool isValidUserInfo(std::string_view userInfo) {
    return std::all_of(userInfo.begin(), userInfo.end(), [](char c) {
        return isAlphaNumeric(c) ||
               std::string_view("-._:~!$&'()*+,;=%@").find(c) != std::string_view::npos;
    });
}

// Parses "user info@host:port", the user info optional. The host is checked first.
std::string checkAuthority(std::string_view authority, UriParts& parts) {
    const std::size_t at = authority.rfind('@');
    parts.hasAuthority = true;
    parts.hostPort = at == std::string_view::npos ? authority : authority.substr(at + 1);
    std::string reason = checkHost(parts.hostPort);
    if (!reason.empty() || at == std::string_view::npos) return reason;

    const std::string_view userInfo = authority.substr(0, at);
    if (!isValidUserInfo(userInfo)) return "invalid userinfo";
    // The user name and the password are unescaped apart.
    const std::size_t colon = userInfo.find(':');
    reason = checkComponent(userInfo.substr(0, colon), Component::Other);
    if (reason.empty() && colon != std::string_view::npos) {
        reason = checkComponent(userInfo.substr(colon + 1), Component::Other);
    }
    return reason;
}

// Splits off the scheme: letters, then letters, digits, '+', '-' or '.', then ':'. A text that
// does not begin so has none. Returns false when the text begins with ':'.
bool splitScheme(std::string_view uri, std::string_view& scheme, std::string_view& rest) {
    scheme = {};
    rest = uri;
    for (std::size_t i = 0; i < uri.size(); ++i) {
        const char c = uri[i];
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
        if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
            if (i == 0) return true;
            continue;
        }
        if (c == ':') {
            if (i == 0) return false;
            scheme = uri.substr(0, i);
            rest = uri.substr(i + 1);
        }
        return true;
    }
    return true;
}

// The parse proper: fills `parts` and returns the reason of a failure, empty on success.
std::string parse(std::string_view uri, bool viaRequest, UriParts& parts) {
    if (std::any_of(uri.begin(), uri.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; })) {
        return "invalid control character in URL";
    }
    if (uri.empty() && viaRequest) return "empty url";
    if (uri == "*") return {};

    std::string_view rest;
    if (!splitScheme(uri, parts.scheme, rest)) return "missing protocol scheme";
    rest = rest.substr(0, rest.find('?'));  // the query is taken as it is

    if (!rest.starts_with('/')) {
        if (!parts.scheme.empty()) return {};  // rootless: opaque data after the scheme
        if (viaRequest) return "invalid URI for request";
        if (rest.substr(0, rest.find('/')).find(':') != std::string_view::npos) {
            return "first path segment in URL cannot contain colon";
        }
    }

    if ((!parts.scheme.empty() || (!viaRequest && !rest.starts_with("///"))) &&
        rest.starts_with("//")) {
        std::string_view authority = rest.substr(2);
        const std::size_t slash = authority.find('/');
        rest = slash == std::string_view::npos ? std::string_view() : authority.substr(slash);
        authority = authority.substr(0, slash);
        std::string reason = checkAuthority(authority, parts);
        if (!reason.empty()) return reason;
    }
    return checkComponent(rest, Component::Other);
}

UriParseResult finish(std::string_view uri, const UriParts& parts, const std::string& reason) {
    if (reason.empty()) return {parts, {}};
    return {std::nullopt, "parse " + quoted(uri) + ": " + reason};
}

}  // namespace

UriParseResult parseRequestUri(std::string_view uri) {
    UriParts parts;
    const std::string reason = parse(uri, true, parts);
    return finish(uri, parts, reason);
}

UriParseResult parseUri(std::string_view uri) {
    const std::size_t hash = uri.find('#');
    const std::string_view withoutFragment = uri.substr(0, hash);
    UriParts parts;
    const std::string reason = parse(withoutFragment, false, parts);
    if (!reason.empty() || hash == std::string_view::npos) {
        return finish(withoutFragment, parts, reason);
    }
    return finish(uri, parts, checkComponent(uri.substr(hash + 1), Component::Other));
}

}  // namespace velmo
