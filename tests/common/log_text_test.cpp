/*
 * Checks that logValue turns control bytes into visible \xNN text and cuts long values, first on
 * chosen examples and then on each of the 256 byte values.
 */
#include "common/log_text.h"

#include <gtest/gtest.h>

#include <string>

namespace velmo {
namespace {

using namespace std::string_literals;

TEST(LogValue, EscapesControlBytesAndCutsLongValues) {
    const std::string a256(256, 'a');
    struct Case {
        const char* name;
        std::string value;
        std::string logged;
    };
    // In the last case the ESC, 254 letters and the line feed are exactly 256 bytes and are kept.
    // Escaped they take 4 + 254 + 4 characters, and "..." makes it 265.
    const Case cases[] = {
        {"plain address", "192.168.1.20", "192.168.1.20"},
        {"empty", "", ""},
        {"LF forging a line", "10.0.0.1\n2026/01/01 00:00:00 x",
         "10.0.0.1\\x0A2026/01/01 00:00:00 x"},
        {"CR", "a\rb", "a\\x0Db"},
        {"NUL", "a\0b"s, "a\\x00b"},
        {"ESC sequence", "\x1b[2J", "\\x1B[2J"},
        {"BEL", "\a", "\\x07"},
        {"unit separator", "\x1f", "\\x1F"},
        {"DEL", "a\x7f", "a\\x7F"},
        {"bytes from 0x80 stay", "\x80\xc3\xa9\xff", "\x80\xc3\xa9\xff"},
        {"backslash stays", "a\\x0Ab\\", "a\\x0Ab\\"},
        {"exactly the limit", a256, a256},
        {"one byte over", a256 + "b", a256 + "..."},
        // Cut before escaping: the escapes make the text longer than the limit, and a control
        // byte past the limit is dropped with the rest.
        {"long with controls", "\x1b"s + std::string(254, 'a') + "\n\a\a" + std::string(40, 'z'),
         "\\x1B" + std::string(254, 'a') + "\\x0A..."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(logValue(c.value), c.logged) << c.name;
    }
}

TEST(LogValue, NoControlByteGetsThrough) {
    // An int counter, because an unsigned char would wrap from 255 to 0 and never end the loop.
    for (int b = 0; b < 256; ++b) {
        const std::string value(1, static_cast<char>(b));
        const std::string logged = logValue(value);
        const bool control = b < 0x20 || b == 0x7F;
        if (!control) {
            EXPECT_EQ(logged, value) << b;
            continue;
        }
        // The size is asserted first because the lines below take the text apart: "\x0A" is four
        // characters, and its last two read back as 10.
        ASSERT_EQ(logged.size(), 4u) << b;
        EXPECT_EQ(logged.substr(0, 2), "\\x") << b;
        EXPECT_EQ(std::stoi(logged.substr(2), nullptr, 16), b) << b;
    }
}

}  // namespace
}  // namespace velmo
