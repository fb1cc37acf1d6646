// Escaping of text for HTML content and attribute values.
#pragma once

#include <string>
#include <string_view>

namespace velmo {

// Replaces & < > " ' with "&amp;" "&lt;" "&gt;" "&#34;" "&#39;"; every other byte is kept.
std::string htmlEscape(std::string_view text);

}  // namespace velmo
