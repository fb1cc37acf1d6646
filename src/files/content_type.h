// Content types of served files: a fixed table by file name extension, and content sniffing
// for the files the table says nothing about.
#pragma once

#include <cstddef>
#include <string_view>

namespace velmo {

// How many leading bytes of a file content sniffing looks at.
inline constexpr std::size_t kSniffLength = 512;

// The type for the extension of `fileName` (from its last '.', matched without regard to case),
// e.g. "text/css; charset=utf-8" for "a.css". Empty when the name has no extension or one the
// table does not know ("frontPage.css~").
std::string_view contentTypeByExtension(std::string_view fileName);

// The type of content starting with `data` (only the first kSniffLength bytes count), by the
// WHATWG sniffing signatures: HTML and XML texts, PDF, PostScript, UTF byte order marks, image,
// audio, video, font and archive magic numbers, then "text/plain; charset=utf-8" when no binary
// byte occurs, else "application/octet-stream". Empty data is plain text.
std::string_view detectContentType(std::string_view data);

}  // namespace velmo
