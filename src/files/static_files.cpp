#include "files/static_files.h"

#include <algorithm>

#include "files/byte_ranges.h"
#include "files/content_type.h"
#include "files/dir_listing.h"
#include "http/http_date.h"
#include "http/url_path.h"

namespace velmo {
namespace {

using std::chrono::sys_seconds;

constexpr std::string_view kTextPlain = "text/plain; charset=utf-8";

bool isGetOrHead(const StaticRequest& request) {
    return request.method == "GET" || request.method == "HEAD";
}

// A header the request sent with a non-empty value.
std::optional<std::string_view> sent(const std::optional<std::string>& value) {
    if (!value || value->empty()) return std::nullopt;
    return std::string_view(*value);
}

// Collects the answer; finish() sorts the headers and applies HEAD.
class ResponseBuilder {
  public:
    explicit ResponseBuilder(const StaticRequest& request) : request_(request) {}

    ResponseBuilder& status(int code) {
        response_.status = code;
        return *this;
    }
    ResponseBuilder& header(std::string name, std::string value) {
        response_.headers.emplace_back(std::move(name), std::move(value));
        return *this;
    }
    ResponseBuilder& literal(std::string bytes) {
        response_.contentLength += bytes.size();
        response_.body.emplace_back(std::move(bytes));
        return *this;
    }
    ResponseBuilder& fileSpan(std::uint64_t offset, std::uint64_t length) {
        response_.contentLength += length;
        response_.body.emplace_back(FileSpan{offset, length});
        return *this;
    }
    ResponseBuilder& multipart(MultipartBody body) {
        response_.contentLength += body.length();
        response_.body.emplace_back(std::move(body));
        return *this;
    }
    ResponseBuilder& file(std::unique_ptr<FileReader> reader) {
        response_.file = std::move(reader);
        return *this;
    }

    // Hands the answer over; the builder is spent. A 304 has no body and no length; everything
    // else states its length.
    StaticResponse finish() {
        if (response_.status == 304) {
            response_.headOnly = true;
        } else {
            header("Content-Length", std::to_string(response_.contentLength));
            response_.headOnly = request_.method == "HEAD";
        }
        if (response_.headOnly) {
            response_.body.clear();
            response_.file.reset();
        }
        std::stable_sort(response_.headers.begin(), response_.headers.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        return std::move(response_);
    }

  private:
    const StaticRequest& request_;
    StaticResponse response_;
};

// A plain-text error answer: the text and a line feed.
ResponseBuilder errorBuilder(const StaticRequest& request, int status, std::string text) {
    ResponseBuilder answer(request);
    answer.status(status)
        .header("Content-Type", std::string(kTextPlain))
        .literal(std::move(text) + "\n");
    return answer;
}

StaticResponse errorAnswer(const StaticRequest& request, int status, std::string text) {
    return errorBuilder(request, status, std::move(text)).finish();
}

StaticResponse errorAnswer(const StaticRequest& request, SourceError error) {
    switch (error) {
        case SourceError::NotFound:
            return errorAnswer(request, 404, "404 page not found");
        case SourceError::Forbidden:
            return errorAnswer(request, 403, "403 Forbidden");
        case SourceError::Other:
            break;
    }
    return errorAnswer(request, 500, "500 Internal Server Error");
}

// A redirect relative to the requested path, keeping the query. Header values must not break
// the head, so line breaks from the decoded path become blanks.
StaticResponse redirect(const StaticRequest& request, std::string target) {
    if (!request.rawQuery.empty()) target += "?" + request.rawQuery;
    std::replace_if(
        target.begin(), target.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    return ResponseBuilder(request).status(301).header("Location", std::move(target)).finish();
}

// The Unix epoch counts as "no time", as it usually means the source did not know one.
std::optional<sys_seconds> knownTime(const std::optional<sys_seconds>& modified) {
    if (!modified || *modified == sys_seconds{}) return std::nullopt;
    return modified;
}

// If-Modified-Since says the client's copy is current (GET and HEAD only).
bool notModifiedSince(const StaticRequest& request, const std::optional<sys_seconds>& modified) {
    if (!isGetOrHead(request) || !modified) return false;
    const auto header = sent(request.ifModifiedSince);
    if (!header) return false;
    const auto since = parseHttpDate(*header);
    return since && *modified <= *since;
}

// If-Unmodified-Since says the file changed after the client's date.
bool modifiedAfter(const StaticRequest& request, const std::optional<sys_seconds>& modified) {
    if (!modified) return false;
    const auto header = sent(request.ifUnmodifiedSince);
    if (!header) return false;
    const auto since = parseHttpDate(*header);
    return since && *modified > *since;
}

// The Range header to honour: none when If-Range names another version. Entity tags never match
// (files carry none), nor does any date but the file's own time.
std::string_view effectiveRange(const StaticRequest& request,
                                const std::optional<sys_seconds>& modified) {
    const auto range = sent(request.range);
    if (!range) return {};
    const auto ifRange = sent(request.ifRange);
    if (!ifRange || !isGetOrHead(request)) return *range;
    const auto date = parseHttpDate(*ifRange);
    if (modified && date && *date == *modified) return *range;
    return {};
}

std::string sniffType(FileReader& reader, std::uint64_t size) {
    std::string head(static_cast<std::size_t>(std::min<std::uint64_t>(size, kSniffLength)), '\0');
    std::size_t filled = 0;
    while (filled < head.size()) {
        const std::size_t count = reader.readAt(filled, std::span(head).subspan(filled));
        if (count == 0) break;
        filled += count;
    }
    head.resize(filled);
    return std::string(detectContentType(head));
}

// The multipart answer to several ranges, unless it would cost more than the whole file: more
// than kMaxRanges ranges, or parts whose framing and bytes add up to more than the file has.
std::optional<MultipartBody> multipartBody(const StaticRequest& request,
                                           std::span<const ByteRange> ranges, std::string_view type,
                                           std::uint64_t size) {
    if (ranges.size() < 2 || ranges.size() > kMaxRanges) return std::nullopt;
    MultipartBody body(
        ranges, type, size,
        request.multipartBoundary.empty() ? randomBoundary() : request.multipartBoundary);
    if (body.length() > size) return std::nullopt;
    return body;
}

StaticResponse serveFile(const StaticRequest& request, std::string_view fileName,
                         OpenedEntry entry) {
    const auto modified = knownTime(entry.info.modified);
    ResponseBuilder answer(request);
    if (modified) answer.header("Last-Modified", formatHttpDate(*modified));
    if (modifiedAfter(request, modified)) return answer.status(412).finish();
    if (notModifiedSince(request, modified)) return answer.status(304).finish();

    if (!entry.reader) return errorAnswer(request, SourceError::Other);
    const std::string_view rangeHeader = effectiveRange(request, modified);
    std::string type(contentTypeByExtension(fileName));
    if (type.empty()) type = sniffType(*entry.reader, entry.info.size);

    const std::uint64_t size = entry.info.size;
    ParsedRanges parsed = parseByteRanges(rangeHeader, size);
    if (parsed.status == RangeParseStatus::Invalid) {
        return errorAnswer(request, 416, "invalid range");
    }
    if (parsed.status == RangeParseStatus::NoOverlap) {
        if (size != 0) {
            return errorBuilder(request, 416, "invalid range: failed to overlap")
                .header("Content-Range", "bytes */" + std::to_string(size))
                .finish();
        }
        // An empty file is simply sent whole: clients that always ask for a range expect that.
        parsed.ranges.clear();
    }
    // More bytes asked for than the file has: a confused or hostile client; send it all.
    if (totalLength(parsed.ranges) > size) parsed.ranges.clear();

    answer.header("Accept-Ranges", "bytes");
    if (parsed.ranges.size() == 1) {
        const ByteRange& range = parsed.ranges.front();
        answer.status(206)
            .header("Content-Range", contentRangeValue(range, size))
            .header("Content-Type", std::move(type))
            .fileSpan(range.start, range.length);
    } else if (auto body = multipartBody(request, parsed.ranges, type, size)) {
        answer.status(206)
            .header("Content-Type", "multipart/byteranges; boundary=" + body->boundary())
            .multipart(std::move(*body));
    } else {
        answer.header("Content-Type", std::move(type)).fileSpan(0, size);
    }
    return answer.file(std::move(entry.reader)).finish();
}

StaticResponse serveListing(const FileSource& source, const StaticRequest& request,
                            std::string_view folder, const FileInfo& info) {
    const auto modified = knownTime(info.modified);
    if (notModifiedSince(request, modified)) {
        return ResponseBuilder(request).status(304).finish();
    }
    auto listed = source.list(folder);
    if (listed.error) return errorAnswer(request, 500, "Error reading directory");
    ResponseBuilder answer(request);
    if (modified) answer.header("Last-Modified", formatHttpDate(*modified));
    return answer.header("Content-Type", "text/html; charset=utf-8")
        .literal(renderDirListing(std::move(listed.value)))
        .finish();
}

std::uint64_t lengthOf(const BodyPart& part) {
    if (const auto* text = std::get_if<std::string>(&part)) return text->size();
    if (const auto* span = std::get_if<FileSpan>(&part)) return span->length;
    return std::get<MultipartBody>(part).length();
}

// Fills `out` with the part's bytes from `inPart` on, all of which lie inside the part. Returns
// out.size(), or less when the file reads short.
std::size_t copyFrom(const StaticResponse& response, const BodyPart& part, std::uint64_t inPart,
                     std::span<char> out) {
    if (const auto* text = std::get_if<std::string>(&part)) {
        std::copy_n(text->data() + inPart, out.size(), out.data());
        return out.size();
    }
    if (const auto* span = std::get_if<FileSpan>(&part)) {
        std::size_t got = 0;
        while (got < out.size() && response.file) {
            const std::size_t count =
                response.file->readAt(span->offset + inPart + got, out.subspan(got));
            if (count == 0) break;
            got += count;
        }
        return got;
    }
    // A multipart body: its sections, each framing text or a file span, one after the other.
    const auto& multipart = std::get<MultipartBody>(part);
    std::size_t copied = 0;
    while (copied < out.size()) {
        auto section = multipart.sectionAt(inPart + copied);
        const std::uint64_t within = inPart + copied - section.start;
        const auto want = static_cast<std::size_t>(
            std::min<std::uint64_t>(out.size() - copied, section.length() - within));
        const BodyPart piece = section.range
                                   ? BodyPart(FileSpan{section.range->start, section.range->length})
                                   : BodyPart(std::move(section.text));
        const std::size_t got = copyFrom(response, piece, within, out.subspan(copied, want));
        copied += got;
        if (got < want) break;
    }
    return copied;
}

}  // namespace

std::optional<std::string> StaticResponse::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (key == name) return value;
    }
    return std::nullopt;
}

StaticResponse planStaticResponse(const FileSource& source, const StaticRequest& request) {
    const std::string path = request.path.starts_with('/') ? request.path : "/" + request.path;
    if (path.ends_with("/index.html")) return redirect(request, "./");

    std::string name = cleanPath(path);
    auto opened = source.open(name);
    if (opened.error) return errorAnswer(request, *opened.error);

    const bool slashed = path.ends_with('/');
    if (opened.value.info.isDir && !slashed) {
        return redirect(request, std::string(pathBase(path)) + "/");
    }
    if (!opened.value.info.isDir && slashed) {
        return redirect(request, "../" + std::string(pathBase(path)));
    }

    if (opened.value.info.isDir) {
        // A folder's index.html stands in for it, with its own time and type; if it cannot be
        // opened the folder is listed instead.
        std::string indexName = (name == "/" ? std::string() : name) + "/index.html";
        auto index = source.open(indexName);
        if (!index.error) {
            opened = std::move(index);
            name = std::move(indexName);
        }
    }
    if (opened.value.info.isDir) return serveListing(source, request, name, opened.value.info);
    return serveFile(request, pathBase(name), std::move(opened.value));
}

std::size_t readBodyAt(const StaticResponse& response, std::uint64_t position,
                       std::span<char> out) {
    std::size_t copied = 0;
    std::uint64_t partStart = 0;
    for (const auto& part : response.body) {
        if (copied == out.size()) break;
        const std::uint64_t partEnd = partStart + lengthOf(part);
        const std::uint64_t from = position + copied;
        if (from >= partEnd) {
            partStart = partEnd;
            continue;
        }
        const std::uint64_t inPart = from - partStart;
        const auto want =
            static_cast<std::size_t>(std::min<std::uint64_t>(out.size() - copied, partEnd - from));
        const std::size_t got = copyFrom(response, part, inPart, out.subspan(copied, want));
        copied += got;
        if (got < want) break;
        partStart = partEnd;
    }
    return copied;
}

}  // namespace velmo
