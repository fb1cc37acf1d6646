/*
 * Builds response heads as text, without touching a connection. One list of policy headers feeds
 * both kinds of answer: closingAnswer writes it straight into a finished text, while
 * formatResponseHead adds it to the caller's headers, sorts them all and then writes them out.
 */
#include "http/response_head.h"

#include <algorithm>

#include "http/http_date.h"

namespace velmo {

std::string_view reasonPhrase(int status) {
    switch (status) {
        case 101:
            return "Switching Protocols";
        case 200:
            return "OK";
        case 206:
            return "Partial Content";
        case 301:
            return "Moved Permanently";
        case 304:
            return "Not Modified";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 412:
            return "Precondition Failed";
        case 413:
            return "Request Entity Too Large";
        case 414:
            return "URI Too Long";
        case 416:
            return "Requested Range Not Satisfiable";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 500:
            return "Internal Server Error";
        case 503:
            return "Service Unavailable";
        default:
            return "";
    }
}

HeaderList answerPolicyHeaders(bool secure) {
    HeaderList headers;
    headers.emplace_back("Content-Security-Policy", "frame-ancestors 'none'");
    if (secure) headers.emplace_back("Strict-Transport-Security", "max-age=31536000");
    headers.emplace_back("X-Content-Type-Options", "nosniff");
    headers.emplace_back("X-Frame-Options", "DENY");
    return headers;
}

std::string answerPolicyLines(bool secure) {
    std::string lines;
    for (const auto& [name, value] : answerPolicyHeaders(secure)) {
        lines.append(name).append(": ").append(value).append("\r\n");
    }
    return lines;
}

// The answer has no Content-Length, so the client finds the end of the body by the connection
// closing; the caller must close it after writing. For 431 the body is "431 Request Header Fields
// Too Large".
std::string closingAnswer(int status, bool secure) {
    const std::string statusText = std::to_string(status) + " " + std::string(reasonPhrase(status));
    return "HTTP/1.1 " + statusText + "\r\nContent-Type: text/plain; charset=utf-8\r\n" +
           answerPolicyLines(secure) + "Connection: close\r\n\r\n" + statusText;
}

std::string formatResponseHead(int status, HeaderList headers, bool keepAlive, bool http10Client,
                               std::chrono::sys_seconds now, bool secure) {
    // Added without looking for duplicates: a policy header the caller also passes would go out
    // twice.
    for (auto& header : answerPolicyHeaders(secure)) headers.push_back(std::move(header));
    headers.emplace_back("Date", formatHttpDate(now));
    // HTTP/1.1 keeps connections open by default, so only closing needs saying; an HTTP/1.0 client
    // assumes a close unless told otherwise.
    if (!keepAlive) {
        headers.emplace_back("Connection", "close");
    } else if (http10Client) {
        headers.emplace_back("Connection", "keep-alive");
    }
    // Stable, so repeated names such as two Set-Cookie headers keep the caller's order. Names
    // compare byte by byte, capitals before small letters.
    std::stable_sort(headers.begin(), headers.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });

    // The space after the code stays even when the reason is empty, as the status line's syntax
    // requires.
    std::string head = "HTTP/1.1 " + std::to_string(status) + " ";
    head.append(reasonPhrase(status));
    head.append("\r\n");
    for (const auto& [name, value] : headers) {
        head.append(name).append(": ").append(value).append("\r\n");
    }
    head.append("\r\n");
    return head;
}

}  // namespace velmo
