#include <windows.h>

#include <cstdio>
#include <iostream>

#include "common/windows_text.h"
#include "host/terminal_input.h"

namespace velmo {
namespace {

// One line of the console, read as UTF-16 so that any character typed arrives whole.
std::optional<std::string> readConsoleLine(HANDLE input) {
    std::wstring line;
    wchar_t c = 0;
    DWORD read = 0;
    while (ReadConsoleW(input, &c, 1, &read, nullptr) && read == 1) {
        if (c == L'\n') return utf8FromWide(line);
        if (c != L'\r') line.push_back(c);
    }
    if (line.empty()) return std::nullopt;
    return utf8FromWide(line);
}

}  // namespace

bool inputIsTerminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

std::optional<std::string> readSecretLine(std::string_view prompt) {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD saved = 0;
    if (!GetConsoleMode(input, &saved)) {
        std::string line;
        if (!std::getline(std::cin, line)) return std::nullopt;
        if (line.ends_with('\r')) line.pop_back();
        return line;
    }
    // Echo goes off before the prompt shows, so nothing typed after it is ever echoed.
    SetConsoleMode(input, saved & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
    std::fprintf(stderr, "%.*s", static_cast<int>(prompt.size()), prompt.data());
    std::fflush(stderr);
    std::optional<std::string> line = readConsoleLine(input);
    SetConsoleMode(input, saved);
    std::fprintf(stderr, "\n");
    return line;
}

}  // namespace velmo
