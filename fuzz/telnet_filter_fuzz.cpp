// The telnet command filter over one read of arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "console/telnet_filter.h"
#include "fuzz_check.h"

namespace {

constexpr std::string_view kKnownAnswers[] = {
    std::string_view("\xFF\xFA\x1F\x7F\x7F\x7F\x7F\xFF\xF0", 9),
    std::string_view("\xFF\xFA\x18\x00UNKNOWN\xFF\xF0", 13),
    std::string_view("\xFF\xFB\x01", 3),
    std::string_view("\xFF\xFE\x01", 3),
};

bool isKnownAnswer(std::string_view answer) {
    for (std::string_view known : kKnownAnswers) {
        if (answer == known) return true;
    }
    return false;
}

// True when `part` can be had from `whole` by deleting bytes.
bool isSubsequence(std::string_view part, std::string_view whole) {
    std::size_t j = 0;
    for (const char c : whole) {
        if (j < part.size() && part[j] == c) ++j;
    }
    return j == part.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view read(reinterpret_cast<const char*>(data), size);
    const velmo::TelnetFiltered out = velmo::filterTelnetRead(read);

    // Data bytes are the read's bytes in order, some removed: the filter invents nothing.
    FUZZ_CHECK(out.data.size() <= read.size());
    FUZZ_CHECK(isSubsequence(out.data, read));
    // Each answer answers one request, and each request begins with its own IAC.
    std::size_t iacs = 0;
    for (const char c : read) iacs += c == '\xFF';
    FUZZ_CHECK(out.answers.size() <= iacs);
    for (const std::string& answer : out.answers) FUZZ_CHECK(isKnownAnswer(answer));
    // Without an IAC there is nothing to remove.
    if (iacs == 0) FUZZ_CHECK(out.data == read && out.answers.empty());

    // The read taken as data and sent escaped (every 0xFF doubled) comes back as it was, with
    // no answers.
    std::string escaped;
    for (const char c : read) {
        escaped += c;
        if (c == '\xFF') escaped += c;
    }
    const velmo::TelnetFiltered plain = velmo::filterTelnetRead(escaped);
    FUZZ_CHECK(plain.data == read);
    FUZZ_CHECK(plain.answers.empty());
    return 0;
}
