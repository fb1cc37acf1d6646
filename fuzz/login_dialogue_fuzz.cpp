// The unattended login fed random sequences of chunks.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "console/login_dialogue.h"
#include "fuzz_check.h"

namespace {

using velmo::LoginDialogue;
using State = LoginDialogue::State;

constexpr std::string_view kPassword = "pw-7Qx";

int rank(State s) {
    switch (s) {
        case State::Login:
            return 0;
        case State::McuLogin:
            return 1;
        case State::Relay:
            return 2;
    }
    return -1;
}

bool isPlainWrite(std::string_view write) {
    return write == "\r" || write == "enable\r" || write == "Korvalen\r" ||
           write == "con\rvl 255\ri RWG@Vgxbs\rend\r" || write == "s vl i 255\r";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const bool withPassword = input.ConsumeBool();
    LoginDialogue dialogue(withPassword ? std::optional<std::string>(kPassword) : std::nullopt);
    const std::string answer = withPassword ? std::string(kPassword) + "\r" : std::string("\r");

    while (input.remaining_bytes() > 0) {
        const std::string chunk = input.ConsumeRandomLengthString(256);
        const State before = dialogue.state();
        const velmo::DialogueStep step = dialogue.step(chunk);
        const State after = dialogue.state();

        // States only move forward, one at a time.
        FUZZ_CHECK(rank(after) >= rank(before));
        FUZZ_CHECK(rank(after) - rank(before) <= 1);
        FUZZ_CHECK(dialogue.loggedIn() == (rank(after) >= 1));
        FUZZ_CHECK(dialogue.mcuLoginOk() == (after == State::Relay));
        if (chunk.empty()) {
            FUZZ_CHECK(step.write.empty() && step.logLine.empty() && !step.relay);
            FUZZ_CHECK(after == before);
        }

        // One write at most, and a known one. The password goes only into the answer to
        // "Password:" before the login, and that answer is marked secret.
        if (step.writeIsSecret) {
            FUZZ_CHECK(before == State::Login);
            FUZZ_CHECK(chunk.find("Password:") != std::string::npos);
            FUZZ_CHECK(step.write == answer);
        } else {
            FUZZ_CHECK(step.write.empty() || isPlainWrite(step.write));
            FUZZ_CHECK(step.write.find(kPassword) == std::string::npos);
        }

        // The log lines mark the two moves, and nothing else.
        const bool loggedInNow = before == State::Login && after == State::McuLogin;
        const bool mcuNow = before == State::McuLogin && after == State::Relay;
        FUZZ_CHECK((step.logLine == "Telnet logged in") == loggedInNow);
        FUZZ_CHECK((step.logLine == "MCU Login ok") == mcuNow);
        FUZZ_CHECK(step.logLine.empty() || loggedInNow || mcuNow);
        FUZZ_CHECK(!step.logBeforeWrite || loggedInNow);

        // Console text reaches the browser only once relaying, and never the banner.
        if (step.relay) {
            FUZZ_CHECK(before == State::Relay);
            FUZZ_CHECK(step.write.empty());
            FUZZ_CHECK(chunk.find("Login the CLI by Korvalen") == std::string::npos);
        } else if (before == State::Relay && !chunk.empty()) {
            FUZZ_CHECK(chunk.find("Login the CLI by Korvalen") != std::string::npos);
        }
    }
    return 0;
}
