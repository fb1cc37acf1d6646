#include "console/tn_reader.h"

#include <array>
#include <boost/asio.hpp>

#include "common/logger.h"
#include "console/login_dialogue.h"
#include "console/telnet_filter.h"

namespace velmo {
namespace asio = boost::asio;

asio::awaitable<void> tnReader(TelnetConnection& telnet, SessionEvents& events,
                               std::optional<std::string> cliPassword) {
    LoginDialogue dialogue(std::move(cliPassword));
    std::array<char, 1024> buffer;
    for (;;) {
        auto [ec, n] = co_await telnet.readSome(buffer);
        if (ec) {
            logLine(telnet.readErrorText(ec));
            SessionEvent done = ReaderDone{};
            co_await handOver(events, done);
            co_return;
        }
        TelnetFiltered filtered = filterTelnetRead(std::string_view(buffer.data(), n));
        for (const std::string& answer : filtered.answers) co_await telnet.write(answer);
        if (filtered.data.empty()) continue;

        const DialogueStep step = dialogue.step(filtered.data);
        if (step.logBeforeWrite && !step.logLine.empty()) logLine(step.logLine);
        if (!step.write.empty()) co_await telnet.write(step.write);
        if (!step.logBeforeWrite && !step.logLine.empty()) logLine(step.logLine);
        if (!step.relay) continue;
        SessionEvent chunk = TelnetChunk{std::move(filtered.data)};
        if (!co_await handOver(events, chunk)) co_return;  // the session has ended
    }
}

}  // namespace velmo
