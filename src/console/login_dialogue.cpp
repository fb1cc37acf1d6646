/*
 * Turns each chunk of telnet text into a reply, a log line and a relay flag, which the caller
 * carries out. step() looks for the banner first and then goes by state(), which is worked out
 * from two flags. stepLogin() sets loggedIn_ and stepMcuLogin() sets mcuLoginOk_, and neither is
 * cleared again. No text is kept between chunks, so they must come in the order they were read.
 */
#include "console/login_dialogue.h"

#include <ostream>
#include <utility>

namespace velmo {
namespace {

constexpr std::string_view kBanner = "Login the CLI by Korvalen";
constexpr std::string_view kMarker = "VELMO_K1";
constexpr std::string_view kPasswordPrompt = "Password:";
constexpr std::string_view kUserPrompt = "User:";
constexpr std::string_view kAsterisks = "**********";

constexpr std::string_view kCr = "\r";
constexpr std::string_view kEnable = "enable\r";
constexpr std::string_view kUserName = "Korvalen\r";
constexpr std::string_view kSetupBlock = "con\rvl 255\ri RWG@Vgxbs\rend\r";
constexpr std::string_view kCheckCommand = "s vl i 255\r";

constexpr std::string_view kLoggedInLine = "Telnet logged in";
constexpr std::string_view kMcuLoginLine = "MCU Login ok";

DialogueStep writeOf(std::string_view bytes) {
    return DialogueStep{.write = std::string(bytes)};
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const DialogueStep& step) {
    os << "{write: ";
    if (step.writeIsSecret) {
        os << "<password answer, " << step.write.size() << " bytes>";
    } else {
        os << '"';
        for (const char c : step.write) {
            // A raw CR would send a terminal's cursor back to the line start and garble the
            // printed step.
            if (c == '\r') {
                os << "\\r";
            } else {
                os << c;
            }
        }
        os << '"';
    }
    return os << ", log: \"" << step.logLine << "\", relay: " << (step.relay ? "yes" : "no") << '}';
}

LoginDialogue::LoginDialogue(std::optional<std::string> cliPassword)
    : cliPassword_(std::move(cliPassword)) {}

LoginDialogue::State LoginDialogue::state() const {
    if (!loggedIn_) return State::Login;
    return mcuLoginOk_ ? State::Relay : State::McuLogin;
}

DialogueStep LoginDialogue::step(std::string_view chunk) {
    if (chunk.empty()) return {};
    // The banner asks for a CR whenever it shows, and is never console text for the browser.
    if (chunk.find(kBanner) != std::string_view::npos) return writeOf(kCr);
    switch (state()) {
        case State::Relay:
            return DialogueStep{.relay = true};
        case State::McuLogin:
            return stepMcuLogin(chunk);
        case State::Login:
            break;
    }
    return stepLogin(chunk);
}

DialogueStep LoginDialogue::stepMcuLogin(std::string_view chunk) {
    const bool hashPrompt = chunk.ends_with('#');
    if (chunk.find(kMarker) != std::string_view::npos) {
        // The marker chunk itself is not relayed; relaying starts with the next one.
        mcuLoginOk_ = true;
        // A chunk that holds both the marker and a closing "#" still needs an answer to its
        // prompt; without the prompt only the log line goes out.
        DialogueStep out = hashPrompt ? writeOf(kCr) : DialogueStep{};
        out.logLine = kMcuLoginLine;
        return out;
    }
    // Until the marker shows, each further "#" prompt gets the check command again.
    if (hashPrompt) return writeOf(kCheckCommand);
    return {};
}

DialogueStep LoginDialogue::stepLogin(std::string_view chunk) {
    // The tests run from the surest sign down: a chunk with "Password:" in it that ends in "#"
    // counts as logged in, and no password is sent.
    if (chunk.ends_with('#')) {
        loggedIn_ = true;
        DialogueStep out = writeOf(kSetupBlock);
        out.logLine = kLoggedInLine;
        out.logBeforeWrite = true;
        return out;
    }
    if (chunk.ends_with('>')) return writeOf(kEnable);
    if (chunk.find(kPasswordPrompt) != std::string_view::npos) {
        DialogueStep out = writeOf(kCr);
        // The password goes in front of the CR: "abc" gives "abc\r". The step is marked secret
        // even when no password is set.
        if (cliPassword_) out.write.insert(0, *cliPassword_);
        out.writeIsSecret = true;
        return out;
    }
    if (chunk.find(kUserPrompt) != std::string_view::npos) return writeOf(kUserName);
    if (chunk.find(kAsterisks) != std::string_view::npos) return writeOf(kCr);
    return {};
}

}  // namespace velmo
