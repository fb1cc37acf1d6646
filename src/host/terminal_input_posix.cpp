#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "host/terminal_input.h"

namespace velmo {
namespace {

std::optional<std::string> readLine() {
    std::string line;
    if (!std::getline(std::cin, line)) return std::nullopt;
    if (line.ends_with('\r')) line.pop_back();
    return line;
}

}  // namespace

bool inputIsTerminal() {
    return ::isatty(STDIN_FILENO) == 1;
}

std::optional<std::string> readSecretLine(std::string_view prompt) {
    if (!inputIsTerminal()) return readLine();
    // Echo goes off before the prompt shows, so nothing typed after it is ever echoed; what was
    // typed before it is dropped. The line break that ends the input is still echoed.
    termios saved{};
    const bool quiet = ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (quiet) {
        termios silent = saved;
        silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        silent.c_lflag |= ECHONL;
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &silent);
    }
    std::fprintf(stderr, "%.*s", static_cast<int>(prompt.size()), prompt.data());
    std::fflush(stderr);
    std::optional<std::string> line = readLine();
    if (quiet) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    return line;
}

}  // namespace velmo
