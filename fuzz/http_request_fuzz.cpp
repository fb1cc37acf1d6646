// The HTTP server's reading of a connection: raw bytes, cut into reads at random points, through
// the request reader and the router's decisions, as the server's connection loop drives them.
// Properties: nothing throws out; every answer is one complete HTTP/1.1 response; the bytes held
// for a request never exceed the head limit plus one read, and no request body is kept.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "files/disk_source.h"
#include "files/embedded_source.h"
#include "files/static_files.h"
#include "files/static_request_fields.h"
#include "fuzz_check.h"
#include "http/request_fields.h"
#include "http/request_reader.h"
#include "http/response_head.h"
#include "http/url_path.h"
#include "router/route.h"
#include "websocket/ws_handshake.h"
#include "websocket/ws_request_fields.h"

namespace {

namespace http = boost::beast::http;
using namespace velmo;

// True when `text` is exactly one complete HTTP/1.1 response. An answer without a length ends
// with the connection, as the server closes it after such answers.
bool isOneCompleteResponse(std::string_view text, bool headOnly) {
    http::response_parser<http::string_body> parser;
    parser.header_limit(1 << 20);
    parser.body_limit(1 << 24);
    parser.skip(headOnly);
    boost::beast::error_code ec;
    std::size_t used = 0;
    while (used < text.size() && !parser.is_done()) {
        const std::size_t n =
            parser.put(boost::asio::buffer(text.data() + used, text.size() - used), ec);
        if (ec && ec != http::error::need_more) return false;
        if (n == 0) break;
        used += n;
    }
    if (!parser.is_done()) {
        parser.put_eof(ec);
        if (ec) return false;
    }
    return parser.is_done() && used == text.size() && parser.get().version() == 11;
}

const FileSource& embedded() {
    static const EmbeddedSource source;
    return source;
}

// The disk side over a folder that does not exist: every answer is one of its refusals.
const FileSource& disk() {
    static const DiskSource source("/nonexistent/velmo-fuzz-root");
    return source;
}

// A static answer as the server writes it: the head, then the body read in blocks.
std::string staticAnswer(const HttpRequest& request, const RequestTarget& target,
                         const FileSource& source) {
    const StaticResponse response = planStaticResponse(source, staticRequestOf(request, target));
    const auto now =
        std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
    std::string answer = formatResponseHead(response.status, response.headers, request.keep_alive(),
                                            request.version() < 11, now, false);
    if (response.headOnly) return answer;
    std::array<char, 4096> block;
    for (std::uint64_t position = 0; position < response.contentLength;) {
        const std::size_t n = readBodyAt(response, position, block);
        FUZZ_CHECK(n > 0);
        answer.append(block.data(), n);
        position += n;
    }
    return answer;
}

// Answers one request; nullopt when the connection ends after the answer.
struct Answer {
    std::string text;
    bool headOnly = false;
    bool keepAlive = false;
};

Answer answerTo(const HttpRequest& request) {
    const auto target = parseRequestTarget({request.target().data(), request.target().size()});
    if (!target) return {closingAnswer(400, false)};
    const bool head = request.method() == http::verb::head;
    switch (chooseRoute(firstValue(request, http::field::upgrade), target->path)) {
        case Route::WebSocket: {
            const WsHandshakeResult result = checkWsHandshake(handshakeRequestOf(request));
            if (const auto* refusal = std::get_if<WsRefusal>(&result)) return {refusal->response};
            // A switch to WebSocket: what follows on the connection is frames.
            return {std::get<WsAccept>(result).response, true};
        }
        case Route::FrontPage:
            FUZZ_CHECK(target->path == "/");
            return {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", false, request.keep_alive()};
        case Route::ControllerList:
            FUZZ_CHECK(target->path == "/controllers.json");
            return {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n[]", head, request.keep_alive()};
        case Route::Metrics:
        case Route::Records:
        case Route::Watch:
            // The scrape, the records page and watching are only chosen when the service offers
            // them, which this harness does not.
            FUZZ_CHECK(false);
            return {};
        case Route::Embedded:
            return {staticAnswer(request, *target, embedded()), head, request.keep_alive()};
        case Route::Disk:
            return {staticAnswer(request, *target, disk()), head, request.keep_alive()};
    }
    return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    boost::beast::flat_buffer buffer;
    std::optional<RequestReader> reader(std::in_place);
    for (;;) {
        const RequestReader::State state = reader->take(buffer);
        FUZZ_CHECK(buffer.size() <= kRequestHeadLimit + kRequestReadSize);
        if (state == RequestReader::State::Refused) {
            FUZZ_CHECK(isOneCompleteResponse(reader->refusal(false), false));
            break;
        }
        if (state == RequestReader::State::Done) {
            const HttpRequest request = reader->release();
            FUZZ_CHECK(request.body().empty());
            const Answer answer = answerTo(request);
            FUZZ_CHECK(isOneCompleteResponse(answer.text, answer.headOnly));
            if (!answer.keepAlive) break;
            reader.emplace();
            continue;
        }
        // Another read, of at most one read's worth, as the connection loop makes it.
        const auto cut = input.ConsumeIntegralInRange<std::size_t>(1, kRequestReadSize);
        const std::string bytes = input.ConsumeBytesAsString(cut);
        if (bytes.empty()) break;
        const auto room = buffer.prepare(bytes.size());
        std::memcpy(room.data(), bytes.data(), bytes.size());
        buffer.commit(bytes.size());
    }
    return 0;
}
