#include "console/tn_reader.h"

#include <array>
#include <boost/asio.hpp>
#include <string_view>
#include <vector>

#include "common/logger.h"
#include "console/login_dialogue.h"
#include "console/telnet_filter.h"

namespace velmo {
namespace asio = boost::asio;

namespace {

constexpr std::size_t kReadSize = 1024;
// The wait for the controller's next text holds a small gulp; what arrived with it is then taken
// without waiting, so the pieces are those that reads of kReadSize would give, and a controller
// that sends fast costs one system call for several reads.
constexpr std::size_t kGulpSize = 128;
constexpr std::size_t kReadsPerBurst = 8;

// Hands the console text gathered so far to the session loop as one event. False when the
// session has ended.
asio::awaitable<bool> handOverReads(SessionEvents& events, std::vector<std::string>& reads) {
    if (reads.empty()) co_return true;
    SessionEvent chunk = TelnetChunk{std::move(reads)};
    reads.clear();
    co_return co_await handOver(events, chunk);
}

}  // namespace

asio::awaitable<void> tnReader(TelnetConnection& telnet, SessionEvents& events,
                               std::optional<std::string> cliPassword) {
    LoginDialogue dialogue(std::move(cliPassword));
    std::array<char, kGulpSize> gulp;
    std::vector<std::string> relay;  // console text of this burst not yet handed over
    for (;;) {
        auto [ec, n] = co_await telnet.readSome(gulp);
        if (ec) {
            logLine(telnet.readErrorText(ec));
            SessionEvent done = ReaderDone{};
            co_await handOver(events, done);
            co_return;
        }
        std::string burst(gulp.data(), n);
        if (n == gulp.size()) telnet.readArrived(burst, kReadsPerBurst * kReadSize - n);

        for (std::size_t at = 0; at < burst.size(); at += kReadSize) {
            const std::string_view read = std::string_view(burst).substr(at, kReadSize);
            TelnetFiltered filtered = filterTelnetRead(read);
            DialogueStep step;
            if (!filtered.data.empty()) step = dialogue.step(filtered.data);
            // Whatever this read writes or logs comes after the text of the reads before it.
            if (!filtered.answers.empty() || !step.write.empty() || !step.logLine.empty()) {
                if (!co_await handOverReads(events, relay)) co_return;
            }
            for (const std::string& answer : filtered.answers) co_await telnet.write(answer);
            if (step.logBeforeWrite && !step.logLine.empty()) logLine(step.logLine);
            if (!step.write.empty()) co_await telnet.write(step.write);
            if (!step.logBeforeWrite && !step.logLine.empty()) logLine(step.logLine);
            if (step.relay) relay.push_back(std::move(filtered.data));
        }
        if (!co_await handOverReads(events, relay)) co_return;  // the session has ended
    }
}

}  // namespace velmo
