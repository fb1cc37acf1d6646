/*
 * Builds the escaped copy in one pass over the input, so the ampersand an escape brings in is not
 * escaped again.
 */
#include "common/html_escape.h"

namespace velmo {

std::string htmlEscape(std::string_view text) {
    std::string escaped;
    // The least the result can need; each escape adds three or four bytes more.
    escaped.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            case '"':
                escaped += "&#34;";
                break;
            case '\'':
                escaped += "&#39;";
                break;
            default:
                escaped.push_back(c);
        }
    }
    return escaped;
}

}  // namespace velmo
