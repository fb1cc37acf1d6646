// The HTML listing of a folder that has no index.html.
#pragma once

#include <string>
#include <vector>

#include "files/file_source.h"

namespace velmo {

// "<pre>\n", one line `<a href="NAME">NAME</a>` per entry sorted by name (byte order), then
// "</pre>\n". Folders get a trailing "/". The link is the name escaped as a relative URL path
// (so '?', '#', '%' and blanks stay part of it), the text is the name HTML-escaped.
std::string renderDirListing(std::vector<DirEntry> entries);

}  // namespace velmo
