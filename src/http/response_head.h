// The status line and header block of an HTTP/1.1 response, as the server writes them.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmo {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The headers every answer of the server carries, whatever it answers: no page of another site
// may frame ours (X-Frame-Options, the CSP frame-ancestors directive), a browser takes the
// Content-Type as given (X-Content-Type-Options) and, on TLS (`secure`), keeps to https with
// this host for a year (Strict-Transport-Security). Sorted by name.
HeaderList answerPolicyHeaders(bool secure);

// The same as header lines ("Name: value\r\n" each), for answers written as whole texts.
std::string answerPolicyLines(bool secure);

// The whole answer to a request the server refuses to read on (400, 413, 414, 431): a plain text
// "<status> <reason>", after which the connection is closed; with the policy headers.
std::string closingAnswer(int status, bool secure);

// The standard reason phrase of a status code ("Not Found"), or the empty text for an unknown one.
std::string_view reasonPhrase(int status);

// "HTTP/1.1 <status> <reason>\r\n", the headers sorted by name with a Date header and the policy
// headers (answerPolicyHeaders, `secure` on TLS) added, then "Connection: close" when the
// connection ends after this response (or "Connection: keep-alive" for an HTTP/1.0 client that
// asked to keep it), and the empty line.
std::string formatResponseHead(int status, HeaderList headers, bool keepAlive, bool http10Client,
                               std::chrono::sys_seconds now, bool secure);

}  // namespace velmo
