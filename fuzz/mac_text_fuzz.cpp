// MAC normalisation and the entry lines of a port-5 MAC address table.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "discovery/mac_text.h"
#include "fuzz_check.h"

namespace {

bool inside(std::string_view part, std::string_view whole) {
    return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const auto mac = velmo::normalizeMac(text);
    FUZZ_CHECK(mac.has_value() == (text.size() >= 17));
    if (mac) {
        FUZZ_CHECK(mac->size() == 17);
        for (std::size_t i = 0; i < 17; ++i) {
            const char in = text[i];
            const char expected = (i % 3 == 2)               ? ':'
                                  : (in >= 'A' && in <= 'Z') ? char(in - 'A' + 'a')
                                                             : in;
            FUZZ_CHECK((*mac)[i] == expected);
        }
        FUZZ_CHECK(velmo::normalizeMac(*mac) == mac);  // normalising twice changes nothing
    }

    // The whole input as one line: the key is the line's own text up to its first space.
    const auto key = velmo::entryLineMac(text);
    const bool entry = text.size() >= 34 && text.substr(27, 7) == "Gi1/0/5";
    FUZZ_CHECK(key.has_value() == entry);
    if (key) {
        FUZZ_CHECK(inside(*key, text));
        FUZZ_CHECK(key->data() == text.data());
        FUZZ_CHECK(key->size() < text.size() || text.find(' ') == std::string_view::npos);
        FUZZ_CHECK(key->find(' ') == std::string_view::npos);
        FUZZ_CHECK(key->size() == text.size() || text[key->size()] == ' ');
    }

    // The input as a reply: one key per entry line, in order, each within its own line.
    const std::vector<std::string_view> keys = velmo::macTableEntries(text);
    std::size_t k = 0, start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        if (const auto lineKey = velmo::entryLineMac(line)) {
            FUZZ_CHECK(k < keys.size());
            FUZZ_CHECK(keys[k].data() == lineKey->data() && keys[k].size() == lineKey->size());
            FUZZ_CHECK(inside(keys[k], line));
            ++k;
        }
        if (end == text.size()) break;
        start = end + 1;
    }
    FUZZ_CHECK(k == keys.size());
    return 0;
}
