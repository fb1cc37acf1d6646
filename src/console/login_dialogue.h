// The unattended login to a controller's command-line interface, without I/O: fed the data
// chunks of the telnet reads one by one, it says what to write back, what to log, and whether
// the chunk is console text for the browser.
//
// States: Login -> MCU login (after the first "#" prompt, the setup block sent) -> Relay (after a
// chunk holding the marker "VELMO_K1"). There is no way back. Prompts are recognised only as the
// last byte of a chunk and texts only when whole within one chunk; searches are case-sensitive.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace velmo {

struct DialogueStep {
    std::string write{};         // bytes to write as one write; empty when nothing is to be written
    bool writeIsSecret = false;  // `write` carries the CLI password: never log or show it
    std::string_view logLine{};  // "Telnet logged in" or "MCU Login ok"; empty when none
    bool logBeforeWrite = false;  // log the line first ("Telnet logged in"), else after the write
    bool relay = false;           // hand the chunk on to the browser
};

// Prints the step with the password answer masked, so test output and debug logs cannot leak it.
std::ostream& operator<<(std::ostream& os, const DialogueStep& step);

class LoginDialogue {
  public:
    enum class State { Login, McuLogin, Relay };

    // `cliPassword` answers "Password:"; when absent the prompt gets a bare CR.
    explicit LoginDialogue(std::optional<std::string> cliPassword);

    // One data chunk of a read. The reader passes over empty chunks (reads of command sequences
    // only); an empty chunk given here changes nothing and yields an empty step.
    DialogueStep step(std::string_view chunk);

    State state() const;
    bool loggedIn() const { return loggedIn_; }
    bool mcuLoginOk() const { return mcuLoginOk_; }

  private:
    DialogueStep stepMcuLogin(std::string_view chunk);
    DialogueStep stepLogin(std::string_view chunk);

    std::optional<std::string> cliPassword_;
    bool loggedIn_ = false;
    bool mcuLoginOk_ = false;
};

}  // namespace velmo
