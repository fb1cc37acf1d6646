#include "files/dir_listing.h"

#include <algorithm>

#include "common/html_escape.h"

namespace velmo {
namespace {

// Bytes a URL path may carry as they are; every other byte becomes %XX.
bool isPathSafe(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("-_.~$&+,/:;=@").find(c) != std::string_view::npos;
}

// The name as a relative URL reference. A colon in the first segment would read as a scheme
// ("c:x"), so such a reference starts with "./".
std::string escapeRelativePath(std::string_view name) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string escaped;
    const std::string_view firstSegment = name.substr(0, name.find('/'));
    if (firstSegment.find(':') != std::string_view::npos) escaped = "./";
    for (const char c : name) {
        if (isPathSafe(c)) {
            escaped.push_back(c);
        } else {
            const auto byte = static_cast<unsigned char>(c);
            escaped.push_back('%');
            escaped.push_back(kHex[byte >> 4]);
            escaped.push_back(kHex[byte & 0xF]);
        }
    }
    return escaped;
}

}  // namespace

std::string renderDirListing(std::vector<DirEntry> entries) {
    std::sort(entries.begin(), entries.end(),
              [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    std::string html = "<pre>\n";
    for (const auto& entry : entries) {
        const std::string name = entry.isDir ? entry.name + "/" : entry.name;
        html += "<a href=\"" + escapeRelativePath(name) + "\">" + htmlEscape(name) + "</a>\n";
    }
    html += "</pre>\n";
    return html;
}

}  // namespace velmo
