/*
 * Copies the arguments unconverted, dropping the program's name.
 */
#include "host/command_line.h"

namespace velmo {

std::vector<std::string> commandLineArguments(int argc, char** argv) {
    // With argc 0 the range would start past its end.
    return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
}

}  // namespace velmo
