/*
 * Tests for how a request becomes a StaticResponse: planStaticResponse picks the status, headers
 * and body parts from a FileSource, and readBodyAt then reads the body out from a given offset.
 * The cases run over a real folder (DiskSource), a table in memory (EmbeddedSource) and two stub
 * sources that produce lookup errors. The fixtures' get, plan and getRanges helpers also pass the
 * answer through expectConsistent, so a test that calls planStaticResponse directly skips those
 * checks. The disk tree is built afresh for each test, and a test may change it before or after
 * planning.
 */
#include "files/static_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files/disk_source.h"
#include "files/embedded_source.h"
#include "http/http_date.h"
#include "http/url_path.h"
#include "range_header.h"
#include "support/temp_folder.h"

namespace velmo {
namespace {

using namespace std::chrono;
using ::testing::ElementsAre;
using ::testing::Pair;
using testing::repeatedRanges;
using testing::TempFolder;

// The three times differ so that a Last-Modified taken from the wrong entry shows: the file is at
// 2024-01-02 03:04:05 UTC, the index page one day earlier and the folder three days earlier. They
// are whole seconds, the finest step an HTTP date can hold.
const sys_seconds kFileTime = sys_days{year{2024} / 1 / 2} + hours{3} + minutes{4} + seconds{5};
const sys_seconds kFolderTime = kFileTime - days{3};
const sys_seconds kIndexTime = kFileTime - days{1};

// A file long enough to carry a multipart answer: "0123456789" over and over, 65,540 bytes.
const std::string kLong = [] {
    // The byte at offset n is the digit n % 10, so an expected slice can be worked out by hand:
    // offsets 65537 to 65539 hold "789".
    std::string text;
    for (int i = 0; i < 6554; ++i) text += "0123456789";
    return text;
}();

// The multipart/byteranges body expected for `ranges` (start, length) of `content`.
std::string multipartOf(std::string_view content,
                        const std::vector<std::pair<std::uint64_t, std::uint64_t>>& ranges,
                        std::string_view type, std::string_view boundary) {
    std::string body;
    for (const auto& [start, length] : ranges) {
        // The CRLF before a delimiter belongs to the delimiter, not to the part before it, so the
        // first one goes without. An empty body marks the first part.
        if (!body.empty()) body += "\r\n";
        // Content-Range names the last byte, not the length: {100, 18} of 200 bytes gives "bytes
        // 100-117/200". A length of 0 would put the end before the start, so callers pass at least
        // 1.
        body += "--" + std::string(boundary) + "\r\nContent-Range: bytes " + std::to_string(start) +
                "-" + std::to_string(start + length - 1) + "/" + std::to_string(content.size()) +
                "\r\nContent-Type: " + std::string(type) + "\r\n\r\n";
        body += content.substr(start, length);
    }
    return body + "\r\n--" + std::string(boundary) + "--\r\n";
}

// Reads the whole body through readBodyAt in blocks of `blockSize` bytes; small ones make part
// edges fall inside blocks.
std::string bodyOf(const StaticResponse& response, std::size_t blockSize = 7) {
    std::string body;
    std::vector<char> block(blockSize);
    while (body.size() < response.contentLength) {
        // The size of the text read so far doubles as the next offset, so a call resumes where the
        // last one ended.
        const std::size_t count = readBodyAt(response, body.size(), block);
        // A file cut short after planning yields 0 bytes before contentLength is reached; without
        // this exit the loop would never end.
        if (count == 0) break;
        body.append(block.data(), count);
    }
    return body;
}

// The body has the expected length and reads back the same in blocks of 1 byte, of 7 bytes and
// in one block.
void expectBodyInAnyBlocks(const StaticResponse& response, const std::string& expected) {
    EXPECT_EQ(response.contentLength, expected.size());
    // Blocks of 1 byte never span two parts, blocks of 7 straddle part edges, and a block as long
    // as the body lets one call run across the parts.
    for (const std::size_t block : {std::size_t{1}, std::size_t{7}, expected.size()}) {
        EXPECT_EQ(bodyOf(response, block), expected) << "blocks of " << block;
    }
}

// The other fields keep StaticRequest's defaults, which the planner treats as a GET without
// conditions or ranges; tests set what they need on the result.
StaticRequest requestFor(std::string path, std::string query = {}) {
    StaticRequest request;
    request.path = std::move(path);
    request.rawQuery = std::move(query);
    return request;
}

std::string headerOf(const StaticResponse& response, std::string_view name) {
    return response.header(name).value_or("<none>");
}

// The answers' contract, whatever the case: Content-Length matches the parts, a head-only
// answer carries no parts, and headers are in name order.
void expectConsistent(const StaticResponse& response) {
    // The comparison is strict, so two headers of the same name would pass; only a name smaller
    // than the one before it fails.
    EXPECT_TRUE(std::is_sorted(response.headers.begin(), response.headers.end(),
                               [](const auto& a, const auto& b) { return a.first < b.first; }));
    // A 304 must not announce a length. Other statuses must, including a redirect with its "0".
    if (response.status == 304) {
        EXPECT_FALSE(response.header("Content-Length"));
    } else {
        EXPECT_EQ(headerOf(response, "Content-Length"), std::to_string(response.contentLength));
    }
    // A head-only answer still reports the contentLength of the full one, so reading its body back
    // would come out short; that check belongs to the other branch.
    if (response.headOnly) {
        EXPECT_TRUE(response.body.empty());
        EXPECT_FALSE(response.file);
    } else {
        EXPECT_EQ(bodyOf(response).size(), response.contentLength);
    }
}

// Serves a temporary folder filled by the constructor. Only root/ is given to the source;
// outside.txt lies beside it, so that a path escaping the root would find something. Tests add to
// or rewrite the tree once the source exists, so DiskSource has to look at the disk at request
// time.
class DiskStaticFiles : public ::testing::Test {
  protected:
    DiskStaticFiles() {
        folder_.write("root/hello.txt", "0123456789", kFileTime);
        folder_.write("root/long.txt", kLong);
        folder_.write("root/empty.txt", "");
        folder_.write("root/K1/index.html", "<html>K1 console</html>", kIndexTime);
        folder_.write("root/K1/x.js", "console.log(1);");
        folder_.write("root/docs/b.txt", "b");
        folder_.write("root/docs/A.css", "a");
        // This name needs both kinds of escaping in a listing: percent-encoding in the link and
        // HTML entities in the text.
        folder_.write("root/docs/a b?&<x>.txt", "odd");
        folder_.makeFolder("root/docs/sub");
        // Creating entries updates a folder's modification time, so the touch has to follow the
        // last write or makeFolder in docs.
        folder_.touch("root/docs", kFolderTime);
        // From here to data the name gives no known extension (".css~" is not ".css"), so the type
        // has to come from the content: plain text, HTML after two blanks, a PNG signature, and
        // text broken by a NUL byte.
        folder_.write("root/style.css~", "body { margin: 0; }\n");
        folder_.write("root/page", "  <!DOCTYPE html><title>t</title>");
        // The length is passed because the bytes contain NULs, at which the constructor from a C
        // string would stop: 10 here, 5 for the next file.
        folder_.write("root/blob", std::string("\x89PNG\r\n\x1a\n\0\0", 10));
        folder_.write("root/data", std::string("ab\0cd", 5));
        folder_.write("root/Windows/win.ini", "[fonts]");
        folder_.write("outside.txt", "not served");
    }

    StaticResponse plan(const StaticRequest& request) const {
        StaticResponse response = planStaticResponse(source_, request);
        expectConsistent(response);
        return response;
    }
    StaticResponse get(std::string path, std::string query = {}) const {
        return plan(requestFor(std::move(path), std::move(query)));
    }
    // A GET of `path` for `range`, any multipart answer framed with `boundary`.
    StaticResponse getRanges(std::string path, std::string range, std::string boundary) const {
        StaticRequest request = requestFor(std::move(path));
        request.range = std::move(range);
        request.multipartBoundary = std::move(boundary);
        return plan(request);
    }

    // Declared before source_, whose initialiser calls folder_.path(): members are initialised in
    // declaration order and destroyed in reverse, so the folder also outlives the source.
    TempFolder folder_;
    DiskSource source_{(folder_.path() / "root").string()};
};

// One redirect: the path and query asked for, and the exact Location expected.
struct RedirectCase {
    std::string path;
    std::string query;
    std::string location;
};

TEST_F(DiskStaticFiles, RedirectsToCanonicalPathsKeepingTheQuery) {
    // Locations are relative, so the client resolves them against the path it asked for: "K1/"
    // from "/K1" leads to "/K1/", and "../x.js" from "/K1/x.js/" leads to "/K1/x.js". The rows
    // drop index.html, add the slash a folder lacks, or remove the slash after a file; the query
    // is carried over each time there is one.
    const RedirectCase cases[] = {
        {"/index.html", "", "./"},
        {"/K1/index.html", "ip=192.168.1.20", "./?ip=192.168.1.20"},
        {"/nowhere/index.html", "", "./"},  // decided before any lookup
        {"/K1", "ip=192.168.1.20", "K1/?ip=192.168.1.20"},
        {"/docs/sub", "", "sub/"},
        {"/docs/sub/..", "", "../"},  // a folder asked for without a slash, by its original path
        {"/K1/x.js/", "", "../x.js"},
        {"/hello.txt/", "a=1", "../hello.txt?a=1"},
        {"/K1/x.js//", "", "../x.js"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const StaticResponse response = get(c.path, c.query);
        EXPECT_EQ(response.status, 301);
        // ElementsAre takes the whole list in order, so a redirect carries no Content-Type or
        // Last-Modified either.
        EXPECT_THAT(response.headers,
                    ElementsAre(Pair("Content-Length", "0"), Pair("Location", c.location)));
        EXPECT_TRUE(response.body.empty());
    }
}

TEST_F(DiskStaticFiles, RedirectTargetsCannotBreakTheHead) {
    // A line break in a folder name would end the Location line and start a header of its own. CR
    // and LF each become a space, hence the two blanks in the expected value.
    folder_.makeFolder("root/a\r\nSet-Cookie: x");
    const StaticResponse response = get("/a\r\nSet-Cookie: x");
    EXPECT_EQ(response.status, 301);
    EXPECT_EQ(headerOf(response, "Location"), "a  Set-Cookie: x/");
}

TEST_F(DiskStaticFiles, FolderWithSlashServesItsIndexPage) {
    const StaticResponse response = get("/K1/", "ip=192.168.1.20");
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(bodyOf(response), "<html>K1 console</html>");
    EXPECT_EQ(headerOf(response, "Content-Type"), "text/html; charset=utf-8");
    // The time is that of the index page, not of the folder it stands for.
    EXPECT_EQ(headerOf(response, "Last-Modified"), formatHttpDate(kIndexTime));
    EXPECT_EQ(headerOf(response, "Accept-Ranges"), "bytes");
}

TEST_F(DiskStaticFiles, FolderWithoutIndexIsListedSortedAndEscaped) {
    const StaticResponse response = get("/docs/");
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(headerOf(response, "Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(headerOf(response, "Last-Modified"), formatHttpDate(kFolderTime));
    // Ranges are offered for files, not for listings.
    EXPECT_FALSE(response.header("Accept-Ranges"));
    // Byte order puts "A.css" before the lower-case names. In the link the blank, "?" and "<" are
    // percent-encoded, since a bare "?" would start a query, while the visible text turns "&", "<"
    // and ">" into entities. A folder's link ends in a slash, which spares the client a redirect.
    EXPECT_EQ(bodyOf(response),
              "<pre>\n"
              "<a href=\"A.css\">A.css</a>\n"
              "<a href=\"a%20b%3F&%3Cx%3E.txt\">a b?&amp;&lt;x&gt;.txt</a>\n"
              "<a href=\"b.txt\">b.txt</a>\n"
              "<a href=\"sub/\">sub/</a>\n"
              "</pre>\n");
}

TEST_F(DiskStaticFiles, ListingHonoursIfModifiedSince) {
    struct Case {
        sys_seconds since;
        int status;
    };
    // A date equal to the folder's time counts as not modified; one second earlier is enough to
    // get the listing again.
    for (const auto& c : {Case{kFolderTime, 304}, Case{kFolderTime + hours{1}, 304},
                          Case{kFolderTime - seconds{1}, 200}}) {
        StaticRequest request = requestFor("/docs/");
        request.ifModifiedSince = formatHttpDate(c.since);
        const StaticResponse response = plan(request);
        EXPECT_EQ(response.status, c.status) << request.ifModifiedSince.value();
        if (c.status == 304) {
            EXPECT_TRUE(response.headOnly);
            // Unlike the 304 for a file, which keeps Last-Modified, the one for a listing has no
            // headers at all.
            EXPECT_TRUE(response.headers.empty());
        }
    }
}

TEST_F(DiskStaticFiles, TraversalStaysUnderTheRoot) {
    struct Case {
        std::string target;  // as it arrives, before decoding
        int status;
        std::string body;
    };
    // Dot segments are resolved against the root before the lookup: "/../outside.txt" becomes
    // "/outside.txt", which does not exist under root/, though outside.txt does exist one level
    // up. A path with a backslash or a NUL byte gets 500 from the disk source, not 404.
    const Case cases[] = {
        {"/../outside.txt", 404, "404 page not found\n"},
        {"/%2e%2e/outside.txt", 404, "404 page not found\n"},
        {"/K1/../../%2E%2E/outside.txt", 404, "404 page not found\n"},
        {"/../../Windows/win.ini", 200, "[fonts]"},  // cleaned to /Windows/win.ini under the root
        {"//hello.txt", 200, "0123456789"},
        {"/K1//x.js", 200, "console.log(1);"},
        {"/..\\outside.txt", 500, "500 Internal Server Error\n"},
        {"/K1%5Cx.js", 500, "500 Internal Server Error\n"},
        {"/hello.txt%00", 500, "500 Internal Server Error\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        // Parsing decodes the escapes first, so "%2e%2e" reaches the planner as ".." and "%5C" as
        // a backslash.
        const auto target = parseRequestTarget(c.target);
        // The result is dereferenced next, so a target that fails to parse has to end the test
        // here.
        ASSERT_TRUE(target);
        const StaticResponse response = get(target->path, target->rawQuery);
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(bodyOf(response), c.body);
    }
}

TEST_F(DiskStaticFiles, ErrorsAnswerWithPlainTexts) {
    const StaticResponse response = get("/missing.js");
    EXPECT_EQ(response.status, 404);
    // "404 page not found" and its newline make 19 bytes.
    EXPECT_THAT(response.headers, ElementsAre(Pair("Content-Length", "19"),
                                              Pair("Content-Type", "text/plain; charset=utf-8")));
    EXPECT_EQ(bodyOf(response), "404 page not found\n");
    // A path that goes on below a plain file is a miss, not a server error.
    EXPECT_EQ(get("/hello.txt/more").status, 404);
}

TEST_F(DiskStaticFiles, UnreadableFileIsForbidden) {
    const auto file = folder_.write("root/locked.txt", "x");
    ::chmod(file.c_str(), 0);
    // Root can read a file of mode 0, and then no 403 would come, so the test asks the system
    // whether the file is readable before it expects a refusal.
    if (::access(file.c_str(), R_OK) == 0) GTEST_SKIP() << "running with rights to read anything";
    const StaticResponse response = get("/locked.txt");
    EXPECT_EQ(response.status, 403);
    EXPECT_EQ(bodyOf(response), "403 Forbidden\n");
}

TEST_F(DiskStaticFiles, MissingRootAnswers404Everywhere) {
    const DiskSource missing((folder_.path() / "nonexistent").string());
    // "/K1" gives 404 here, not 301: the slash is added only once the folder has been found. The
    // top gives 404 as well, not an empty listing.
    for (const auto* path : {"/", "/K1/", "/K1", "/hello.txt"}) {
        EXPECT_EQ(planStaticResponse(missing, requestFor(path)).status, 404) << path;
    }
}

TEST_F(DiskStaticFiles, ContentTypeByExtensionElseSniffed) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"/hello.txt", "text/plain; charset=utf-8"}, {"/K1/x.js", "text/javascript; charset=utf-8"},
        {"/docs/A.css", "text/css; charset=utf-8"},  {"/style.css~", "text/plain; charset=utf-8"},
        {"/page", "text/html; charset=utf-8"},       {"/blob", "image/png"},
        {"/data", "application/octet-stream"},       {"/empty.txt", "text/plain; charset=utf-8"},
    };
    for (const auto& [path, type] : cases) {
        const StaticResponse response = get(std::string(path));
        EXPECT_EQ(response.status, 200) << path;
        EXPECT_EQ(headerOf(response, "Content-Type"), type) << path;
    }
}

TEST_F(DiskStaticFiles, FileAnswerCarriesItsHeadersAndStreamsFromTheFile) {
    const StaticResponse response = get("/hello.txt");
    EXPECT_EQ(response.status, 200);
    EXPECT_THAT(response.headers,
                ElementsAre(Pair("Accept-Ranges", "bytes"), Pair("Content-Length", "10"),
                            Pair("Content-Type", "text/plain; charset=utf-8"),
                            Pair("Last-Modified", "Tue, 02 Jan 2024 03:04:05 GMT")));
    // Both asserts guard what follows: front() needs a non-empty list, and get_if yields null when
    // the part is not a FileSpan.
    ASSERT_EQ(response.body.size(), 1u);
    const auto* span = std::get_if<FileSpan>(&response.body.front());
    ASSERT_TRUE(span);  // the content stays in the file
    EXPECT_EQ(span->offset, 0u);
    EXPECT_EQ(span->length, 10u);
    EXPECT_EQ(bodyOf(response), "0123456789");
}

TEST_F(DiskStaticFiles, FileThatShrinksStopsTheBodyShort) {
    const StaticResponse response = get("/hello.txt");
    // The plan was made for 10 bytes, but only 4 are left: the first read returns those, and the
    // next one, at offset 4, returns 0 to say that nothing more will come.
    folder_.write("root/hello.txt", "0123");
    char block[16];
    EXPECT_EQ(readBodyAt(response, 0, block), 4u);
    EXPECT_EQ(readBodyAt(response, 4, block), 0u);
}

// A Range header sent for the ten bytes of hello.txt, and the answer it must get.
struct RangeCase {
    std::string range;
    int status;
    std::string contentRange;  // "<none>" when absent
    std::string body;
};

TEST_F(DiskStaticFiles, AnswersRanges) {
    const RangeCase cases[] = {
        {"bytes=0-3", 206, "bytes 0-3/10", "0123"},
        {"bytes=-3", 206, "bytes 7-9/10", "789"},
        {"bytes=8-", 206, "bytes 8-9/10", "89"},
        {"bytes=0-", 206, "bytes 0-9/10", "0123456789"},
        {"bytes=5-500", 206, "bytes 5-9/10", "56789"},
        {"bytes=20-,0-1", 206, "bytes 0-1/10", "01"},
        {"bytes=20-", 416, "bytes */10", "invalid range: failed to overlap\n"},
        {"bytes=x", 416, "<none>", "invalid range\n"},
        {"lines=1-2", 416, "<none>", "invalid range\n"},
        {"bytes=0-9,0-9", 200, "<none>", "0123456789"},  // more than the file: sent whole
        {"bytes=0-1,4-5", 200, "<none>", "0123456789"},  // framing would outgrow the file
        {"", 200, "<none>", "0123456789"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range);
        StaticRequest request = requestFor("/hello.txt");
        request.range = c.range;
        const StaticResponse response = plan(request);
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(headerOf(response, "Content-Range"), c.contentRange);
        EXPECT_EQ(bodyOf(response), c.body);
        // A 416 carries an error text, not the file, so it has neither the file's time nor the
        // offer of ranges.
        const bool refused = c.status == 416;
        EXPECT_EQ(response.header("Accept-Ranges").has_value(), !refused);
        EXPECT_EQ(response.header("Last-Modified").has_value(), !refused);
    }
}

TEST_F(DiskStaticFiles, RangeOfAnEmptyFileSendsItWhole) {
    StaticRequest request = requestFor("/empty.txt");
    // An empty file has no byte 0, so no range can overlap it; the answer is still 200 with
    // nothing in it, not 416.
    request.range = "bytes=0-";
    const StaticResponse response = plan(request);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.contentLength, 0u);
}

TEST_F(DiskStaticFiles, SeveralRangesMakeAMultipartBody) {
    // The last three of 65,540 bytes start at 65540 - 3 = 65537.
    const StaticResponse response = getRanges("/long.txt", "bytes=0-6,-3", "BOUNDARY");
    EXPECT_EQ(response.status, 206);
    EXPECT_EQ(headerOf(response, "Content-Type"), "multipart/byteranges; boundary=BOUNDARY");
    // With several parts the ranges stand in the part heads, so the main head has no
    // Content-Range.
    EXPECT_FALSE(response.header("Content-Range"));
    const std::string expected =
        "--BOUNDARY\r\n"
        "Content-Range: bytes 0-6/65540\r\n"
        "Content-Type: text/plain; charset=utf-8\r\n"
        "\r\n"
        "0123456"
        "\r\n--BOUNDARY\r\n"
        "Content-Range: bytes 65537-65539/65540\r\n"
        "Content-Type: text/plain; charset=utf-8\r\n"
        "\r\n"
        "789"
        "\r\n--BOUNDARY--\r\n";
    expectBodyInAnyBlocks(response, expected);

    // An empty boundary makes the planner pick its own, 60 hex digits that only a pattern can
    // check.
    const StaticResponse random = getRanges("/long.txt", "bytes=0-6,-3", "");
    EXPECT_THAT(headerOf(random, "Content-Type"),
                ::testing::MatchesRegex("multipart/byteranges; boundary=[0-9a-f]{60}"));
}

// A multipart answer is never longer than the file: the size of its framing decides.
TEST_F(DiskStaticFiles, MultipartAnswerLongerThanTheFileSendsTheFileWhole) {
    // 200 bytes. With boundary "B" the two heads take 78 and 84 bytes and the closing 9, so
    // "0-9,100-N" makes a multipart body of N + 82 bytes.
    const std::string content = kLong.substr(0, 200);
    folder_.write("root/edge.txt", content);
    struct Case {
        std::string range;
        int status;
        std::uint64_t length;
    };
    const Case cases[] = {
        {"bytes=0-9,100-117", 206, 199},  // one byte shorter than the file
        {"bytes=0-9,100-118", 206, 200},  // as long as the file
        {"bytes=0-9,100-119", 200, 200},  // one byte longer: the file instead
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range);
        const StaticResponse response = getRanges("/edge.txt", c.range, "B");
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.contentLength, c.length);
        // Falling back to the whole file also brings back the file's own Content-Type.
        if (c.status == 200) {
            EXPECT_EQ(headerOf(response, "Content-Type"), "text/plain; charset=utf-8");
            EXPECT_EQ(bodyOf(response), content);
        } else {
            EXPECT_EQ(headerOf(response, "Content-Type"), "multipart/byteranges; boundary=B");
            // Solves N + 82 for N: a length of 199 gives 117 as the last byte, and so 117 - 99 =
            // 18 bytes from offset 100.
            const std::uint64_t last = c.length - 82;
            EXPECT_EQ(bodyOf(response), multipartOf(content, {{0, 10}, {100, last - 99}},
                                                    "text/plain; charset=utf-8", "B"));
        }
    }
}

TEST_F(DiskStaticFiles, MoreRangesThanAnAnswerCarriesSendTheFileWhole) {
    struct Case {
        std::size_t count;  // copies of "-1", the last byte
        int status;
    };
    // With boundary "B" a part here takes 91 bytes, 90 of framing and 1 of content, so 720 parts
    // fit in the 65,540 bytes. The kMaxRanges row holds only while the limit stays within that; a
    // limit well below it makes the next row test the count rather than the size.
    const Case cases[] = {
        {2, 206},
        {kMaxRanges, 206},
        {kMaxRanges + 1, 200},
        {21800, 200},  // a 65 KB header of them, once answered with 53 times the file
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        const StaticResponse response = getRanges("/long.txt", repeatedRanges("-1", c.count), "B");
        EXPECT_EQ(response.status, c.status);
        // Equal ranges are not merged, so the expected multipart body repeats this one-byte part
        // c.count times.
        const std::pair<std::uint64_t, std::uint64_t> lastByte{kLong.size() - 1, 1};
        expectBodyInAnyBlocks(response, c.status == 200
                                            ? kLong
                                            : multipartOf(kLong, std::vector(c.count, lastByte),
                                                          "text/plain; charset=utf-8", "B"));
    }
}

TEST_F(DiskStaticFiles, FileThatShrinksStopsAMultipartBodyShort) {
    // Offset 60000 lies inside the file now and far past its end after the rewrite to 10 bytes,
    // while bytes 0-9 stay the same.
    const StaticResponse response = getRanges("/long.txt", "bytes=0-9,60000-60009", "B");
    ASSERT_EQ(response.status, 206);
    folder_.write("root/long.txt", "0123456789");
    // The first part and the second head come out; the second range's bytes are gone.
    const std::string whole =
        multipartOf(kLong, {{0, 10}, {60000, 10}}, "text/plain; charset=utf-8", "B");
    // "60000" first occurs in the second part's Content-Range. The next CRLF CRLF ends that head,
    // and + 4 steps over it to the first byte of the range.
    const std::size_t secondRange = whole.find("\r\n\r\n", whole.find("60000")) + 4;
    std::vector<char> block(whole.size());
    // One call fills the block across several parts and stops at the missing bytes; it does not
    // skip ahead to the closing delimiter, which would put text at the wrong offset.
    EXPECT_EQ(readBodyAt(response, 0, block), secondRange);
    EXPECT_EQ(std::string(block.data(), secondRange), whole.substr(0, secondRange));
    EXPECT_EQ(readBodyAt(response, secondRange, block), 0u);
}

// One set of conditional headers, an empty optional standing for a header that is not sent.
struct ConditionCase {
    std::string name;
    std::string method = "GET";
    std::optional<std::string> ifModifiedSince;
    std::optional<std::string> ifUnmodifiedSince;
    std::optional<std::string> ifRange;
    int status;
};

TEST_F(DiskStaticFiles, ConditionalRequestsFollowTheModificationTime) {
    const std::string same = formatHttpDate(kFileTime);
    const std::string before = formatHttpDate(kFileTime - seconds{1});
    const std::string after = formatHttpDate(kFileTime + seconds{1});
    // Every request asks for bytes 2-3: 206 means the range was honoured, 200 that If-Range
    // turned it off.
    const ConditionCase cases[] = {
        {"not modified since that very time", "GET", same, {}, {}, 304},
        {"not modified since a later time", "HEAD", after, {}, {}, 304},
        {"modified since", "GET", before, {}, {}, 206},
        {"unparsable date ignored", "GET", "last week", {}, {}, 206},
        {"IMS only for GET and HEAD", "POST", same, {}, {}, 206},
        {"changed after the date", "GET", {}, before, {}, 412},
        {"changed after the date, any method", "POST", {}, before, {}, 412},
        {"unchanged since the date", "GET", {}, same, {}, 206},
        {"IUS wins over IMS", "GET", same, before, {}, 412},
        {"unparsable IUS ignored", "GET", {}, "soon", {}, 206},
        {"If-Range date matches", "GET", {}, {}, same, 206},
        {"If-Range date differs", "GET", {}, {}, after, 200},
        {"If-Range entity tag", "GET", {}, {}, "\"abc\"", 200},
        {"If-Range unparsable", "GET", {}, {}, "garbage", 200},
        {"If-Range ignored for POST", "POST", {}, {}, after, 206},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StaticRequest request = requestFor("/hello.txt");
        request.method = c.method;
        request.ifModifiedSince = c.ifModifiedSince;
        request.ifUnmodifiedSince = c.ifUnmodifiedSince;
        request.ifRange = c.ifRange;
        request.range = "bytes=2-3";
        const StaticResponse response = plan(request);
        EXPECT_EQ(response.status, c.status);
        // The time is sent whatever the outcome, 304 and 412 included.
        EXPECT_EQ(headerOf(response, "Last-Modified"), same);
        if (c.status == 304) {
            EXPECT_TRUE(response.headOnly);
            EXPECT_THAT(response.headers, ElementsAre(Pair("Last-Modified", same)));
        }
        // A 412 has no text, unlike the 403, 404 and 416 answers.
        const std::string expectedBody = c.status == 200   ? "0123456789"
                                         : c.status == 206 ? "23"
                                                           : "";
        EXPECT_EQ(bodyOf(response), expectedBody);
    }
}

TEST_F(DiskStaticFiles, HeadGivesTheHeadersOfGetWithoutBody) {
    struct Case {
        std::string path;
        std::optional<std::string> range;
    };
    // Together the rows reach a whole file, one range, a miss, a listing, a redirect, ranges too
    // costly to frame, a sniffed type and a real multipart answer.
    const Case cases[] = {{"/hello.txt", {}}, {"/hello.txt", "bytes=1-2"},
                          {"/missing", {}},   {"/docs/", {}},
                          {"/K1", {}},        {"/hello.txt", "bytes=0-1,4-5"},
                          {"/blob", {}},      {"/long.txt", "bytes=0-1,4-5"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        StaticRequest request = requestFor(c.path);
        request.range = c.range;
        // Fixed, because a random boundary would make the Content-Type headers of the two answers
        // differ.
        request.multipartBoundary = "B";
        const StaticResponse got = plan(request);
        request.method = "HEAD";
        const StaticResponse head = plan(request);
        EXPECT_EQ(head.status, got.status);
        EXPECT_EQ(head.headers, got.headers);
        EXPECT_EQ(head.contentLength, got.contentLength);
        EXPECT_TRUE(head.headOnly);
        EXPECT_FALSE(got.headOnly);
    }
}

TEST_F(DiskStaticFiles, OtherMethodsGetTheFileLikeGet) {
    StaticRequest request = requestFor("/hello.txt");
    request.method = "POST";
    const StaticResponse response = plan(request);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(bodyOf(response), "0123456789");
}

// A source that fails every lookup the same way.
class FailingSource final : public FileSource {
  public:
    explicit FailingSource(SourceError error) : error_(error) {}
    // A result pairs a value with an optional error; the value stays empty when the error is set.
    SourceResult<OpenedEntry> open(std::string_view) const override { return {{}, error_}; }
    SourceResult<std::vector<DirEntry>> list(std::string_view) const override {
        return {{}, error_};
    }

  private:
    SourceError error_;
};

TEST(StaticFiles, EachLookupErrorHasItsStatusAndText) {
    const std::tuple<SourceError, int, std::string> cases[] = {
        {SourceError::NotFound, 404, "404 page not found\n"},
        {SourceError::Forbidden, 403, "403 Forbidden\n"},
        {SourceError::Other, 500, "500 Internal Server Error\n"},
    };
    for (const auto& [error, status, text] : cases) {
        // The source is a temporary that is gone before bodyOf reads, so the error text must not
        // depend on it.
        const StaticResponse response = planStaticResponse(FailingSource(error), requestFor("/x"));
        EXPECT_EQ(response.status, status);
        EXPECT_EQ(bodyOf(response), text);
        EXPECT_EQ(headerOf(response, "Content-Type"), "text/plain; charset=utf-8");
    }
}

// A folder that opens but cannot be listed.
class UnlistableSource final : public FileSource {
  public:
    SourceResult<OpenedEntry> open(std::string_view path) const override {
        // Only "/" opens, as a folder. Its index page is not found, and so the planner goes on to
        // list, which fails.
        if (path != "/") return {{}, SourceError::NotFound};
        OpenedEntry entry;
        entry.info.isDir = true;
        return {std::move(entry), std::nullopt};
    }
    SourceResult<std::vector<DirEntry>> list(std::string_view) const override {
        return {{}, SourceError::Other};
    }
};

TEST(StaticFiles, UnreadableFolderIs500) {
    const StaticResponse response = planStaticResponse(UnlistableSource(), requestFor("/"));
    EXPECT_EQ(response.status, 500);
    // A failed listing has a text of its own, not the "500 Internal Server Error" of a failed
    // lookup.
    EXPECT_EQ(bodyOf(response), "Error reading directory\n");
}

// The embedded folder's six names, with stand-in contents of the right kinds.
const std::string kIcon("\x00\x00\x01\x00\x01\x00", 6);
const std::string kPng("\x89PNG\r\n\x1a\n", 8);
const EmbeddedFile kEmbedded[] = {
    {"embed/VelmoLogo.png", kPng},
    {"embed/frontPage.css", "body { color: red; }\n"},
    {"embed/frontPage.css~", "body { color: blue; }\n"},
    {"embed/frontPage.js", "setTimeout(5000);\n"},
    {"embed/frontPage.js~", "setTimeout(3000);\n"},
    {"embed/velmo.ico", kIcon},
};

// Serves a table in memory, so there is no folder to prepare and the files have no modification
// time.
class EmbeddedStaticFiles : public ::testing::Test {
  protected:
    StaticResponse get(std::string path, std::string query = {}) const {
        StaticResponse response = planStaticResponse(source_, requestFor(path, query));
        expectConsistent(response);
        return response;
    }

    EmbeddedSource source_{kEmbedded};
};

TEST_F(EmbeddedStaticFiles, ServesFilesWithTypesAndNoTime) {
    const std::pair<std::string, std::string> cases[] = {
        {"/embed/frontPage.css", "text/css; charset=utf-8"},
        {"/embed/frontPage.css~", "text/plain; charset=utf-8"},
        {"/embed/frontPage.js", "text/javascript; charset=utf-8"},
        {"/embed/frontPage.js~", "text/plain; charset=utf-8"},
        {"/embed/velmo.ico", "image/x-icon"},
        {"/embed/VelmoLogo.png", "image/png"},
    };
    for (const auto& [path, type] : cases) {
        SCOPED_TRACE(path);
        const StaticResponse response = get(path);
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(headerOf(response, "Content-Type"), type);
        EXPECT_EQ(headerOf(response, "Accept-Ranges"), "bytes");
        // Without a known time the header is left out, not filled with a made-up date; ranges are
        // offered all the same.
        EXPECT_FALSE(response.header("Last-Modified"));
    }
    EXPECT_EQ(bodyOf(get("/embed/frontPage.css~")), "body { color: blue; }\n");
}

TEST_F(EmbeddedStaticFiles, ListsTheFolderAndTheTop) {
    EXPECT_EQ(bodyOf(get("/embed/")),
              "<pre>\n"
              "<a href=\"VelmoLogo.png\">VelmoLogo.png</a>\n"
              "<a href=\"frontPage.css\">frontPage.css</a>\n"
              "<a href=\"frontPage.css~\">frontPage.css~</a>\n"
              "<a href=\"frontPage.js\">frontPage.js</a>\n"
              "<a href=\"frontPage.js~\">frontPage.js~</a>\n"
              "<a href=\"velmo.ico\">velmo.ico</a>\n"
              "</pre>\n");
    // The table has no row for a folder: "embed" exists only as the common start of the names, and
    // the top lists it as one entry.
    EXPECT_EQ(bodyOf(get("/")), "<pre>\n<a href=\"embed/\">embed/</a>\n</pre>\n");
    EXPECT_FALSE(get("/embed/").header("Last-Modified"));
}

TEST_F(EmbeddedStaticFiles, RedirectsAndMisses) {
    const StaticResponse folder = get("/embed", "a=b");
    EXPECT_EQ(folder.status, 301);
    EXPECT_EQ(headerOf(folder, "Location"), "embed/?a=b");
    EXPECT_EQ(headerOf(get("/embed/frontPage.css/"), "Location"), "../frontPage.css");
    // The table has no index.html; the redirect comes from the name alone, as on disk.
    EXPECT_EQ(headerOf(get("/embed/index.html"), "Location"), "./");
    // A backslash gives a plain miss here, whereas the disk source answers it with 500.
    for (const auto* path : {"/embed/../K1/x.js", "/embed/missing.css", "/embed/frontPage.css\\",
                             "/embed\\frontPage.css"}) {
        const StaticResponse response = get(path);
        EXPECT_EQ(response.status, 404) << path;
        EXPECT_EQ(bodyOf(response), "404 page not found\n") << path;
    }
}

TEST_F(EmbeddedStaticFiles, WithoutTimesConditionsAreIgnoredAndIfRangeNeverMatches) {
    StaticRequest request = requestFor("/embed/frontPage.js");
    // Were a missing time taken as zero, this date would give 304; were it taken as recent, the
    // If-Unmodified-Since of 1970 would give 412. Only ignoring both leads to 200.
    request.ifModifiedSince = formatHttpDate(sys_days{year{2100} / 1 / 1});
    request.ifUnmodifiedSince = formatHttpDate(sys_seconds{seconds{1}});
    EXPECT_EQ(planStaticResponse(source_, request).status, 200);

    request = requestFor("/embed/frontPage.js");
    request.range = "bytes=0-9";
    // The range alone gives 206, so the 200 below is the work of If-Range.
    EXPECT_EQ(planStaticResponse(source_, request).status, 206);
    // This is the epoch, the value a missing time would have if it were stored as zero; it must
    // not count as a match.
    request.ifRange = formatHttpDate(sys_seconds{});
    EXPECT_EQ(planStaticResponse(source_, request).status, 200);
}

}  // namespace
}  // namespace velmo
