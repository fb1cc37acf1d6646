// The static file handler's decisions, apart from any socket: which status, which headers, and
// which bytes make up the body. The caller writes the head and then streams the body in blocks;
// a file's content is never held in memory here.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "files/byte_ranges.h"
#include "files/file_source.h"

namespace velmo {

struct StaticRequest {
    std::string method = "GET";  // only "HEAD" (no body) and "GET"/"HEAD" (conditions) matter
    std::string path;            // the decoded URL path as the request has it, not cleaned
    std::string rawQuery;        // without the '?'; carried into redirects
    // Header values; absent or empty means the header was not sent.
    std::optional<std::string> range;
    std::optional<std::string> ifRange;
    std::optional<std::string> ifModifiedSince;
    std::optional<std::string> ifUnmodifiedSince;
    // The multipart boundary for several ranges; empty: a random one is made.
    std::string multipartBoundary;
};

// Bytes [offset, offset + length) of the response's file.
struct FileSpan {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

// One piece of a body: literal bytes (error texts, a listing), a span of the opened file, or
// several ranges of it as multipart/byteranges, whose framing is made as it is read.
using BodyPart = std::variant<std::string, FileSpan, MultipartBody>;

struct StaticResponse {
    int status = 200;
    // Name and value pairs in writing order (sorted by name). Content-Length is among them
    // whenever the answer has one, i.e. always but for 304.
    std::vector<std::pair<std::string, std::string>> headers;
    // True: write the status line and headers only (HEAD, 304). `body` is then empty and `file`
    // null, while Content-Length still tells what a GET would have received.
    bool headOnly = false;
    // The body's length in bytes; when !headOnly the parts add up to exactly this.
    std::uint64_t contentLength = 0;
    std::vector<BodyPart> body;
    // The file the FileSpan and MultipartBody parts read from; null when there are none.
    std::unique_ptr<FileReader> file;

    // The value of the first header of that name (exact spelling), or nullopt.
    std::optional<std::string> header(std::string_view name) const;
};

// Decides the answer to a request for `request.path` from `source`, the way a plain static
// file server does: "/index.html" and folder/file slash redirects (301, relative Location, query
// kept), 404/403/500 texts, index.html or a listing for folders, content type by extension or
// sniffing, Last-Modified and the conditional headers, single and multiple byte ranges. An
// answer to a Range request is never longer than the whole file: more than kMaxRanges ranges,
// or ranges whose multipart answer would outgrow the file, get the file whole (200). Opens the
// file (and reads up to 512 bytes of it to sniff its type) but reads no more of it. `source` is
// only used during the call.
StaticResponse planStaticResponse(const FileSource& source, const StaticRequest& request);

// Copies body bytes starting at `position` into `out`, reading the file where its content lies
// and making multipart framing text for the stretch asked for only.
// Returns the count copied, out.size() unless the body ends first or the file reads short. For
// an async writer: keep a position, fill a buffer, write it, advance by the count, until the
// position reaches contentLength. A count of 0 before that means the file could not be read (it
// shrank or failed); the caller then gives the connection up.
std::size_t readBodyAt(const StaticResponse& response, std::uint64_t position, std::span<char> out);

}  // namespace velmo
