#include "console/tn_reader.h"

#include <array>
#include <boost/asio.hpp>
#include <string_view>
#include <vector>

#include "common/logger.h"
#include "console/console_metrics.h"
#include "console/login_dialogue.h"
#include "console/relay_sizes.h"
#include "console/telnet_filter.h"
#include "console/utf8_framer.h"

namespace velmo {
namespace asio = boost::asio;

namespace {

using relay::kBurstSize;
using relay::kReadSize;
using relay::kTurnSize;
// The wait for the controller's next text holds a small gulp; what arrived with it is then taken
// without waiting (up to kBurstSize), so the pieces are those that reads of kReadSize would give,
// and a controller that sends fast costs one system call for several reads.
constexpr std::size_t kGulpSize = 128;

// What one telnet-to-browser direction keeps from read to read.
class ConsoleRelay {
  public:
    ConsoleRelay(TelnetConnection& telnet, WebSocketConnection& ws, AnswerWatchdog& watchdog,
                 std::optional<std::string> cliPassword, SessionRecord* record)
        : telnet_(telnet),
          ws_(ws),
          watchdog_(watchdog),
          record_(record),
          dialogue_(std::move(cliPassword)) {}

    // Relays `burst`, then every burst that has arrived meanwhile, until none has or kTurnSize
    // bytes have gone; the next read then waits as usual, which gives the loop's other tasks
    // their turn. More is taken without waiting only after console text has gone out to the
    // browser, which showed the browser still takes text: a burst that writes nothing, or a
    // browser that is gone, cannot keep the loop busy while the controller sends. A `drained`
    // burst, a short read that took all there was, is typed text or a prompt: no more is looked
    // for before the next read.
    asio::awaitable<void> relayArrived(std::string& burst, bool drained) {
        for (std::size_t relayed = burst.size();; relayed += burst.size()) {
            const bool written = co_await relay(burst);
            if (!written || drained || relayed >= kTurnSize) break;
            burst.clear();
            telnet_.readArrived(burst, kBurstSize);
            if (burst.empty()) break;
        }
    }

  private:
    // Handles the burst read by read (kReadSize each): telnet commands answered, the login
    // dialogue's steps, console text written to the browser as one frame per read, the frames
    // between two writes or log lines in one write. True when the burst ended with console text
    // that the browser took.
    asio::awaitable<bool> relay(std::string_view burst) {
        std::vector<std::string> frames;  // console text not yet written
        for (std::size_t at = 0; at < burst.size(); at += kReadSize) {
            const TelnetFiltered filtered = filterTelnetRead(burst.substr(at, kReadSize));
            DialogueStep step;
            if (!filtered.data.empty()) step = dialogue_.step(filtered.data);
            // Whatever this read writes or logs comes after the text of the reads before it.
            if (!filtered.answers.empty() || !step.write.empty() || !step.logLine.empty()) {
                co_await sendFrames(frames);
            }
            for (const std::string& answer : filtered.answers) co_await telnet_.write(answer);
            if (step.logBeforeWrite && !step.logLine.empty()) logLine(step.logLine);
            if (!step.write.empty()) co_await telnet_.write(step.write);
            if (!step.logBeforeWrite && !step.logLine.empty()) logLine(step.logLine);
            if (step.relay) {
                watchdog_.consoleText();
                // A character cut by the read's end waits for the next frame.
                std::string frame = framer_.frame(filtered.data);
                if (frame.empty()) continue;
                if (record_) record_->consoleText(frame);
                frames.push_back(std::move(frame));
            }
        }
        const bool written = co_await sendFrames(frames);
        co_return written;
    }

    // True when there were frames and the write went through. While the browser holds the write
    // back the telnet connection is not read, so a reset there would go unseen for as long as
    // the browser does not read: it is watched for, gives the write up, and the next read
    // reports it.
    asio::awaitable<bool> sendFrames(std::vector<std::string>& frames) {
        if (frames.empty()) co_return false;
        const boost::system::error_code ec =
            co_await ws_.writeTexts(frames, [this] { return telnet_.waitForFailure(); });
        frames.clear();
        co_return !ec;
    }

    TelnetConnection& telnet_;
    WebSocketConnection& ws_;
    AnswerWatchdog& watchdog_;
    SessionRecord* record_;
    LoginDialogue dialogue_;
    Utf8Framer framer_;
};

}  // namespace

asio::awaitable<void> tnReader(TelnetConnection& telnet, WebSocketConnection& ws,
                               AnswerWatchdog& watchdog, std::optional<std::string> cliPassword,
                               SessionRecord* record) {
    ConsoleRelay relay(telnet, ws, watchdog, std::move(cliPassword), record);
    std::array<char, kGulpSize> gulp;
    for (;;) {
        auto [ec, n] = co_await telnet.readSome(gulp);
        if (ec) {
            logLine(telnet.readErrorText(ec));
            co_return;
        }
        std::string burst(gulp.data(), n);
        const bool drained = n < gulp.size();
        if (!drained) telnet.readArrived(burst, kBurstSize - n);
        countRelayed(metrics::RelayDirection::toBrowser, burst.size());
        co_await relay.relayArrived(burst, drained);
    }
}

}  // namespace velmo
