/*
 * Splits the process's UTF-16 command line and returns the arguments after the program's name as
 * UTF-8, or none when the split fails.
 */
#include <windows.h>

#include <shellapi.h>

#include "common/windows_text.h"
#include "host/command_line.h"

namespace velmo {

std::vector<std::string> commandLineArguments(int, char**) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    for (int i = 1; wide != nullptr && i < count; ++i) arguments.push_back(utf8FromWide(wide[i]));
    LocalFree(wide);
    return arguments;
}

}  // namespace velmo
