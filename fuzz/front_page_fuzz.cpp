// The controller list page over random serials: a serial shows as text and never as markup.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz_check.h"
#include "list_page/front_page.h"

namespace {

constexpr std::string_view kRowEnd = "</div>\n    </div>\n";

// Undoes the five escapes; nullopt when an '&' begins none of them.
std::optional<std::string> unescape(std::string_view text) {
    static constexpr std::pair<std::string_view, char> kEntities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&#34;", '"'}, {"&#39;", '\''}};
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] != '&') {
            out += text[i++];
            continue;
        }
        bool matched = false;
        for (const auto& [entity, c] : kEntities) {
            if (text.substr(i).starts_with(entity)) {
                out += c;
                i += entity.size();
                matched = true;
                break;
            }
        }
        if (!matched) return std::nullopt;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    std::vector<std::pair<std::string, std::string>> rows;
    std::string expectedRows;
    while (input.remaining_bytes() > 0 && rows.size() < 8) {
        const std::string address =
            "192.0.2." + std::to_string(input.ConsumeIntegral<std::uint8_t>());
        const std::string serial = input.ConsumeRandomLengthString(64);

        // The serial's text is escaped: no markup byte survives, and unescaping gives it back.
        const std::string escaped = velmo::htmlEscape(serial);
        FUZZ_CHECK(escaped.find_first_of("<>\"'") == std::string::npos);
        FUZZ_CHECK(unescape(escaped) == serial);

        // The row is the row of the bare type code with the serial's escaped text in the last
        // cell: the rest of the serial changes nothing else.
        const std::string typeCode = serial.size() >= 2 ? serial.substr(0, 2) : std::string();
        const std::string bare = velmo::renderRow(address, typeCode);
        const std::string bareTail = velmo::htmlEscape(typeCode) + std::string(kRowEnd);
        FUZZ_CHECK(bare.ends_with(bareTail));
        const std::string markup = bare.substr(0, bare.size() - bareTail.size());
        const std::string row = velmo::renderRow(address, serial);
        FUZZ_CHECK(row == markup + escaped + std::string(kRowEnd));
        // Only a K1 serial makes the row open the console.
        FUZZ_CHECK((markup.find("onclick=") != std::string::npos) == serial.starts_with("K1"));

        expectedRows += row;
        rows.emplace_back(address, serial);
    }
    const std::string page = velmo::renderFrontPage(rows);
    FUZZ_CHECK(page == std::string(velmo::frontPageHead()) + expectedRows +
                           std::string(velmo::frontPageFooter()));
    return 0;
}
