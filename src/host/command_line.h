// The process's command-line arguments as UTF-8 text. One implementation per platform
// (command_line_posix.cpp, command_line_windows.cpp): Windows hands main() its arguments in the
// ANSI code page, which cannot hold every name, so they are read again as UTF-16 there.
#pragma once

#include <string>
#include <vector>

namespace velmo {

// The arguments after the program's name.
std::vector<std::string> commandLineArguments(int argc, char** argv);

}  // namespace velmo
