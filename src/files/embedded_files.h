// The embedded folder: the list page's assets, carried inside the executable. The files come from
// embed/ in the source tree and are turned into byte arrays when the executable is built.
#pragma once

#include <span>
#include <string_view>

namespace velmo {

struct EmbeddedFile {
    std::string_view name;  // with the "embed/" prefix, e.g. "embed/frontPage.css"
    std::string_view data;  // the file's bytes; static storage, never changes
};

// Every embedded file, sorted by name. Valid for the life of the process.
std::span<const EmbeddedFile> embeddedFiles();

}  // namespace velmo
