#include "console/watch_handler.h"

#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <filesystem>
#include <fstream>
#include <vector>

#include "common/log_text.h"
#include "common/logger.h"
#include "common/plain_address.h"
#include "console/session_record_text.h"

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

// One message of `text` (built outside the coroutines: GCC 12 mishandles braced lists there).
std::vector<std::string> messageOf(std::string text) {
    return std::vector<std::string>(1, std::move(text));
}

// Sends the first `bytes` of the record's file, whole lines only. False when the watcher's
// connection failed or the file could not be read as lines.
asio::awaitable<bool> sendHistory(WebSocketConnection& ws, const std::string& path,
                                  std::uint64_t bytes) {
    std::ifstream file(std::filesystem::path(std::u8string(path.begin(), path.end())),
                       std::ios::binary);
    std::string carried;
    std::vector<char> block(kHistoryBlock);
    while (bytes > 0 && file) {
        const auto want =
            static_cast<std::streamsize>(std::min<std::uint64_t>(bytes, block.size()));
        file.read(block.data(), want);
        const auto got = static_cast<std::size_t>(file.gcount());
        if (got == 0) break;
        bytes -= got;
        carried.append(block.data(), got);
        const std::size_t lineEnd = carried.rfind('\n');
        if (lineEnd == std::string::npos) {
            // Lines are short (one relayed chunk each); a block without a line end is damage.
            if (carried.size() > 4 * kHistoryBlock) co_return false;
            continue;
        }
        const std::vector<std::string> message = messageOf(carried.substr(0, lineEnd + 1));
        carried.erase(0, lineEnd + 1);
        if (co_await ws.writeTexts(message)) co_return false;
    }
    co_return true;
}

using Clock = std::chrono::steady_clock;

std::vector<asio::const_buffer> partsOf(const std::vector<RecordFeed::Line>& lines) {
    std::vector<asio::const_buffer> parts;
    parts.reserve(lines.size());
    for (const RecordFeed::Line& line : lines) parts.push_back(asio::buffer(*line));
    return parts;
}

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

    // The record so far, then each line as it comes; returns when the session has ended, the
    // watcher is cut off or its connection failed.
    asio::awaitable<RecordFeed::Taken::State> feed() {
        if (!co_await sendHistory(ws_, record_->path(), fileBytes_)) {
            co_return RecordFeed::Taken::State::kEnded;
        }
        for (;;) {
            RecordFeed::Taken taken = record_->feed().take(watcher_, kBatchBytes);
            if (taken.state == RecordFeed::Taken::State::kCutOff) co_return taken.state;
            if (!taken.lines.empty()) {
                lastSent_ = Clock::now();
                const std::vector<asio::const_buffer> parts = partsOf(taken.lines);
                // A write the watcher does not take is given up as soon as it is cut off.
                const auto ec =
                    co_await ws_.writeTextParts(parts, [this] { return untilCutOff(); });
                if (ec == asio::error::operation_aborted)
                    co_return RecordFeed::Taken::State::kCutOff;
                if (ec) co_return RecordFeed::Taken::State::kEnded;
                if (taken.state == RecordFeed::Taken::State::kEnded) co_return taken.state;
                // The next batch (what came meanwhile, and the end, whose wake-up the write may
                // have taken) is taken without a wait, but not before its time.
                co_await pauseUntil(lastSent_ + kBatchInterval);
                continue;
            }
            if (taken.state == RecordFeed::Taken::State::kEnded) co_return taken.state;
            co_await wake_->async_receive(asio::use_awaitable);
            co_await pauseUntil(lastSent_ + kBatchInterval);
        }
    }

  private:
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
    if (outcome.index() == 0 && std::get<0>(outcome) == RecordFeed::Taken::State::kCutOff) {
        logLine(logValue(watcher) + " from " + from + " was cut off from " + what + ": more than " +
                std::to_string(RecordFeed::kBacklogLimit >> 10) + " KiB waited for them");
        ws.abort();
        co_return;
    }
    logLine(logValue(watcher) + " stops watching " + what);
    co_await ws.close(1000);
}

}  // namespace velmo
