// Reading a secret from standard input, such as a password typed by hand. One implementation per
// platform (terminal_input_posix.cpp, terminal_input_windows.cpp).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmo {

// Whether standard input is a terminal (a console on Windows) rather than a pipe or a file.
bool inputIsTerminal();

// One line from standard input without its line ending, or nullopt at the end of the input. On a
// terminal, `prompt` is written to standard error first and the typed characters are not echoed
// (the line break that ends them is written instead); otherwise the line is read as it comes.
std::optional<std::string> readSecretLine(std::string_view prompt);

}  // namespace velmo
