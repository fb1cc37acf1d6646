#include "console/watch_handler.h"

#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include "common/log_text.h"
#include "common/logger.h"
#include "common/plain_address.h"
#include "console/session_record_text.h"
#include "http/write_all.h"

namespace velmo {
namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

using Wake = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

// A watcher is sent at most kBatchBytes of lines every kBatchInterval (6.25 MiB/s, thousands of
// times what a busy console shows): a console that runs fast costs a watcher one write per
// interval, not one per line, and what many watchers take is bounded; a line still reaches a
// watcher at once. A console that outruns that for long enough fills the watcher's backlog, and
// the watcher is cut off.
constexpr auto kBatchInterval = std::chrono::milliseconds(10);
constexpr std::size_t kBatchBytes = 64 * 1024;

// The record's file is sent in blocks of about this size, each cut after its last whole line (a
// text message must hold whole UTF-8 characters; whole lines are also what the page parses).
constexpr std::size_t kHistoryBlock = 64 * 1024;

// A note to the watcher in the record's own form, a marker event at time 0, as a message.
std::vector<std::string> noteMessage(std::string_view text) {
    return std::vector<std::string>(
        1, castEventLine(std::chrono::microseconds(0), CastEvent::marker, text));
}

using Clock = std::chrono::steady_clock;

std::vector<asio::const_buffer> partsOf(const std::string& text) {
    return std::vector<asio::const_buffer>(1, asio::buffer(text));
}

std::vector<asio::const_buffer> partsOf(const std::vector<RecordFeed::Line>& lines) {
    std::vector<asio::const_buffer> parts;
    parts.reserve(lines.size());
    for (const RecordFeed::Line& line : lines) parts.push_back(asio::buffer(*line));
    return parts;
}

// How a watch ended.
enum class WatchEnd {
    kSessionEnded,     // the session ended, and the watcher was sent all of it
    kConnectionEnded,  // the watcher's connection failed, or the record could not be read
    kFellBehind,       // cut off: more than the backlog waited for the watcher
    kStalled,          // cut off: a write to the watcher did not go out in kWatcherStallLimit
};

// A write to a watcher (a batch, or a block of the record so far: 64 KiB at most) that has not
// gone out after this long ends the watch.
constexpr auto kWatcherStallLimit = kWriteStallLimit;

class Watching {
  public:
    Watching(WebSocketConnection& ws, std::shared_ptr<SessionRecord> record,
             boost::asio::any_io_executor executor)
        : ws_(ws), record_(std::move(record)), wake_(std::make_shared<Wake>(executor, 1)) {}

    // Joins the session; false when it takes no more watchers or has ended.
    bool join(const std::string& watcher) {
        auto watch = record_->watch(
            watcher, [wake = wake_] { wake->try_send(boost::system::error_code()); });
        watcher_ = std::move(watch.watcher);
        fileBytes_ = watch.fileBytes;
        return watcher_ != nullptr;
    }

    Watching(const Watching&) = delete;
    Watching& operator=(const Watching&) = delete;
    ~Watching() { leave(); }

    // Stops watching; safe to call more than once.
    void leave() {
        if (watcher_) record_->feed().leave(watcher_);
    }

    // The record so far, then each line as it comes, until the watch ends.
    asio::awaitable<WatchEnd> feed() {
        if (const auto end = co_await sendHistory()) co_return *end;
        for (;;) {
            RecordFeed::Taken taken = record_->feed().take(watcher_, kBatchBytes);
            if (taken.state == RecordFeed::Taken::State::kCutOff) co_return WatchEnd::kFellBehind;
            if (!taken.lines.empty()) {
                lastSent_ = Clock::now();
                if (const auto end = co_await send(partsOf(taken.lines))) co_return *end;
                if (taken.state == RecordFeed::Taken::State::kEnded) {
                    co_return WatchEnd::kSessionEnded;
                }
                // The next batch (what came meanwhile, and the end, whose wake-up the write may
                // have taken) is taken without a wait, but not before its time.
                co_await pauseUntil(lastSent_ + kBatchInterval);
                continue;
            }
            if (taken.state == RecordFeed::Taken::State::kEnded) co_return WatchEnd::kSessionEnded;
            co_await wake_->async_receive(asio::use_awaitable);
            co_await pauseUntil(lastSent_ + kBatchInterval);
        }
    }

  private:
    // Sends the first fileBytes_ of the record's file, whole lines only; how the watch ended if
    // it did meanwhile (a file that cannot be read as lines ends it too).
    asio::awaitable<std::optional<WatchEnd>> sendHistory() {
        const std::string& path = record_->path();
        std::ifstream file(std::filesystem::path(std::u8string(path.begin(), path.end())),
                           std::ios::binary);
        std::string carried;
        std::vector<char> block(kHistoryBlock);
        for (std::uint64_t left = fileBytes_; left > 0 && file;) {
            const auto want =
                static_cast<std::streamsize>(std::min<std::uint64_t>(left, block.size()));
            file.read(block.data(), want);
            const auto got = static_cast<std::size_t>(file.gcount());
            if (got == 0) break;
            left -= got;
            carried.append(block.data(), got);
            const std::size_t lineEnd = carried.rfind('\n');
            if (lineEnd == std::string::npos) {
                // Lines are short (one relayed chunk each); a block without a line end is damage.
                if (carried.size() > 4 * kHistoryBlock) co_return WatchEnd::kConnectionEnded;
                continue;
            }
            const std::string lines = carried.substr(0, lineEnd + 1);
            carried.erase(0, lineEnd + 1);
            if (const auto end = co_await send(partsOf(lines))) co_return *end;
        }
        co_return std::nullopt;
    }

    // Sends one message of `parts`; how the watch ended if the write failed, or was given up
    // because the watcher was cut off or the write did not go out in kWatcherStallLimit.
    asio::awaitable<std::optional<WatchEnd>> send(std::vector<asio::const_buffer> parts) {
        stalled_ = false;
        const auto ec = co_await ws_.writeTextParts(parts, [this] { return untilGivenUp(); });
        if (!ec) co_return std::nullopt;
        if (ec != asio::error::operation_aborted) co_return WatchEnd::kConnectionEnded;
        co_return stalled_ ? WatchEnd::kStalled : WatchEnd::kFellBehind;
    }

    asio::awaitable<void> untilGivenUp() {
        asio::steady_timer stall(co_await asio::this_coro::executor, kWatcherStallLimit);
        const auto outcome = co_await (untilCutOff() || stall.async_wait(asio::use_awaitable));
        stalled_ = outcome.index() == 1;
    }

    static asio::awaitable<void> pauseUntil(Clock::time_point when) {
        if (Clock::now() >= when) co_return;
        asio::steady_timer pause(co_await asio::this_coro::executor, when);
        co_await pause.async_wait(asio::use_awaitable);
    }

    asio::awaitable<void> untilCutOff() {
        for (;;) {
            co_await wake_->async_receive(asio::use_awaitable);
            if (record_->feed().cutOff(watcher_)) co_return;
        }
    }

    WebSocketConnection& ws_;
    const std::shared_ptr<SessionRecord> record_;
    // Shared with the feed's wake-up, which a session may call after this watcher has left.
    const std::shared_ptr<Wake> wake_;
    RecordFeed::WatcherHandle watcher_;
    std::uint64_t fileBytes_ = 0;
    Clock::time_point lastSent_;
    bool stalled_ = false;  // the last write was given up for its stall
};

// Reads what the watcher sends and drops it, until its connection ends.
asio::awaitable<void> dropInput(WebSocketConnection& ws) {
    std::string dropped;
    for (;;) {
        dropped.clear();
        const auto [ec, n] = co_await ws.readSome(dropped, 4096);
        if (ec) co_return;
    }
}

}  // namespace

asio::awaitable<void> watchHandler(WebSocketConnection& ws, const RunningRecords& running,
                                   std::string recordName, std::string watcher) {
    const std::shared_ptr<SessionRecord> record = running.find(recordName);
    const std::string from = plainAddress(ws.remote().address()).to_string();
    if (!record) {
        const auto note = noteMessage("this session is not running");
        co_await ws.writeTexts(note);
        co_await ws.close(1000);
        co_return;
    }
    Watching watching(ws, record, co_await asio::this_coro::executor);
    if (!watching.join(watcher)) {
        const auto note = noteMessage(
            "this session cannot be watched now: it has ended, or as many watch it as may");
        co_await ws.writeTexts(note);
        co_await ws.close(1000);
        co_return;
    }
    const std::string what = "the console of " + logValue(record->user().value_or("-")) + " at " +
                             logValue(record->controller());
    logLine(logValue(watcher) + " watches " + what + " from " + from);
    const auto outcome = co_await (watching.feed() || dropInput(ws));
    watching.leave();
    const WatchEnd end = outcome.index() == 0 ? std::get<0>(outcome) : WatchEnd::kConnectionEnded;
    if (end == WatchEnd::kFellBehind || end == WatchEnd::kStalled) {
        const std::string why = end == WatchEnd::kFellBehind
                                    ? "more than " +
                                          std::to_string(RecordFeed::kBacklogLimit >> 10) +
                                          " KiB waited for them"
                                    : "what was sent to them did not go out in " +
                                          std::to_string(kWatcherStallLimit.count()) + " s";
        logLine(logValue(watcher) + " from " + from + " was cut off from " + what + ": " + why);
        ws.abort();
        co_return;
    }
    logLine(logValue(watcher) + " stops watching " + what);
    co_await ws.close(1000);
}

}  // namespace velmo
