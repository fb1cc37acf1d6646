/*
 * Answers requests for the records page and for downloads of single records. For the page, the
 * folder's names are narrowed by candidateRecords, the surviving files are opened and summarised,
 * and the rows go to renderRecordsPage. For a download, the name must pass parseRecordName before
 * it touches the disk, and the file is then sent in blocks. A file that cannot be opened drops out
 * of the page, or becomes a 404 when asked for directly. The settings are the state requests
 * share, and they are const.
 */
#include "records/records_handler.h"

#include <boost/asio.hpp>
#include <filesystem>
#include <utility>
#include <vector>

#include "common/local_time.h"
#include "files/block_writer.h"
#include "files/disk_source.h"
#include "http/response_writer.h"
#include "http/url_path.h"
#include "records/record_list.h"
#include "records/records_page.h"

namespace velmo {
namespace asio = boost::asio;

namespace {

constexpr std::string_view kPrefix = "/records/";

// The names of the folder's entries (records or not; parseRecordName sorts them out).
std::vector<std::string> folderNames(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    // With `ec` given, a folder that cannot be opened yields an end iterator, so the page shows no
    // records instead of failing. The names go through u8string to stay UTF-8 whatever the
    // platform's native path encoding is.
    for (const auto& entry : std::filesystem::directory_iterator(
             std::filesystem::path(std::u8string(folder.begin(), folder.end())), ec)) {
        const std::u8string name = entry.path().filename().u8string();
        names.emplace_back(name.begin(), name.end());
    }
    return names;
}

// Reads the head and the tail of `listed`'s file into its summary; nullopt when the file cannot
// be opened (gone since the folder was listed, or not a plain file).
std::optional<RecordSummary> summaryOf(const DiskSource& folder, ListedName listed) {
    auto opened = folder.open("/" + listed.name.file);
    if (opened.error || !opened.value.reader) return std::nullopt;
    RecordSummary summary;
    summary.name = std::move(listed.name);
    summary.startLocal = listed.startLocal;
    summary.running = listed.running;
    summary.size = opened.value.info.size;
    FileReader& reader = *opened.value.reader;
    // The minimum is taken in 64 bits before the cast, so a huge file still allocates no more than
    // kHeadBytes. The resize after the read drops the zero filler when fewer bytes came back.
    std::string head(static_cast<std::size_t>(std::min<std::uint64_t>(summary.size, kHeadBytes)),
                     '\0');
    head.resize(reader.readAt(0, head));
    readCastHeader(head, summary);
    // A 100 KiB file is read from 36 KiB on and its first, partial line is skipped; one of 64 KiB
    // or less is read from 0. In that case the tail holds the header line too, which eventOf
    // refuses because it is an object and not an array.
    const std::uint64_t tailStart = summary.size > kTailBytes ? summary.size - kTailBytes : 0;
    std::string tail(static_cast<std::size_t>(summary.size - tailStart), '\0');
    tail.resize(reader.readAt(tailStart, tail));
    readCastTail(tail, tailStart == 0, summary);
    return summary;
}

asio::awaitable<bool> answerPage(RequestContext& context, const RecordsSettings& settings,
                                 const RecordFilter& filter) {
    const DiskSource folder(settings.folder);
    // Taken once, before the folder is listed, so all rows are judged against the same set.
    const auto running =
        settings.runningNow ? settings.runningNow() : std::set<std::string, std::less<>>{};
    std::vector<ListedName> names = candidateRecords(
        folderNames(settings.folder), running, filter,
        [](std::int64_t utc) { return localTimeOf(static_cast<std::time_t>(utc)); });
    std::vector<RecordSummary> rows;
    bool more = false;
    for (ListedName& name : names) {
        auto summary = summaryOf(folder, std::move(name));
        // The user is known only once the header has been read, which is why this filter runs
        // here, after the file was opened.
        if (!summary || !userMatches(*summary, filter)) continue;
        // Tested before the push, so exactly kMaxListed matches leave `more` false; it takes one
        // further match to set it. Files that do not match are read and passed over without
        // counting toward the limit.
        if (rows.size() == kMaxListed) {
            more = true;
            break;
        }
        rows.push_back(std::move(*summary));
    }
    const std::string page = renderRecordsPage(rows, filter, more);
    HeaderList headers;
    headers.emplace_back("Cache-Control", "no-store");
    headers.emplace_back("Content-Length", std::to_string(page.size()));
    headers.emplace_back("Content-Type", "text/html; charset=utf-8");
    co_return co_await writeResponse(context.stream, context.request, 200, std::move(headers),
                                     page);
}

asio::awaitable<bool> answerNotFound(RequestContext& context) {
    constexpr std::string_view body = "404 Not Found\n";
    HeaderList headers;
    headers.emplace_back("Content-Length", std::to_string(body.size()));
    headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
    co_return co_await writeResponse(context.stream, context.request, 404, std::move(headers),
                                     body);
}

asio::awaitable<bool> answerDownload(RequestContext& context, const RecordsSettings& settings,
                                     const std::string& file) {
    // `file` goes into both the path and the quoted header value as it is, so callers must have
    // checked it with parseRecordName, as recordsHandler does.
    auto opened = DiskSource(settings.folder).open("/" + file);
    if (opened.error || !opened.value.reader) co_return co_await answerNotFound(context);
    // One size serves both Content-Length and the block writer. Asking again later could give a
    // larger number for a growing record and break the framing of the response.
    const std::uint64_t size = opened.value.info.size;
    HeaderList headers;
    headers.emplace_back("Cache-Control", "no-store");
    headers.emplace_back("Content-Disposition", "attachment; filename=\"" + file + "\"");
    headers.emplace_back("Content-Length", std::to_string(size));
    headers.emplace_back("Content-Type", "application/x-asciicast");
    const HttpRequest& request = context.request;
    const std::string head = responseHeadFor(context.stream, request, 200, std::move(headers));
    const bool keepAlive = keepAliveAfter(request);
    const bool headOnly = request.method() == boost::beast::http::verb::head;
    FileReader& reader = *opened.value.reader;
    // HEAD announces the full length but sends zero body bytes. The lambda may hold `reader` by
    // reference because this coroutine, which owns `opened`, stays suspended until the writing
    // ends.
    const bool written =
        co_await writeHeadAndBlocks(context.stream, head, headOnly ? 0 : size,
                                    [&reader](std::uint64_t position, std::span<char> out) {
                                        return reader.readAt(position, out);
                                    });
    // After a failed write the client may have received less than the announced length, so the
    // connection is not reused.
    co_return written&& keepAlive;
}

}  // namespace

HttpHandler recordsHandler(RecordsSettings settings) {
    auto shared = std::make_shared<const RecordsSettings>(std::move(settings));
    // A coroutine lambda reads its captures from the closure object and not from its own frame, so
    // the handler must outlive the tasks it has started.
    return [shared](RequestContext& context) -> asio::awaitable<bool> {
        const HttpRequest& request = context.request;
        const auto target =
            parseRequestTarget(std::string_view(request.target().data(), request.target().size()));
        // The router has parsed the target already; a target it let through parses again.
        if (!target) co_return co_await answerNotFound(context);
        if (target->path == "/records" || target->path == kPrefix) {
            co_return co_await answerPage(context, *shared, recordFilterOf(target->rawQuery));
        }
        if (target->path.starts_with(kPrefix)) {
            const std::string name = target->path.substr(kPrefix.size());
            if (parseRecordName(name)) co_return co_await answerDownload(context, *shared, name);
        }
        co_return co_await answerNotFound(context);
    };
}

}  // namespace velmo
