/*
 * Logs the refusal, then sends a fixed plain-text 403 through writeResponse(), whose result goes
 * back to the caller as the connection's fate.
 */
#include "http/forbidden.h"

#include "common/log_text.h"
#include "common/logger.h"
#include "common/plain_address.h"
#include "http/response_writer.h"

namespace velmo {
namespace {

// Content-Length is taken from this text's size, so the two cannot drift apart.
constexpr std::string_view kForbiddenText = "403 Forbidden\n";

// Built outside the coroutine (GCC 12 miscompiles braced lists of pairs in a coroutine's frame).
HeaderList forbiddenHeaders() {
    HeaderList headers;
    headers.emplace_back("Content-Length", std::to_string(kForbiddenText.size()));
    headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
    return headers;
}

}  // namespace

boost::asio::awaitable<bool> answerForbidden(RequestContext& context, std::string_view path) {
    // Without a principal the user shows as "-", and an IPv4-mapped client address is logged as
    // IPv4.
    logLine("forbidden: " + logValue(context.principal ? context.principal->user : "-") + " from " +
            plainAddress(context.client.address()).to_string() + ": " + logValue(path));
    co_return co_await writeResponse(context.stream, context.request, 403, forbiddenHeaders(),
                                     kForbiddenText);
}

}  // namespace velmo
