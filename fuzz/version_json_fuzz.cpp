// The version record reader over arbitrary text, and over records written from random numbers.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "host/version_record.h"

namespace {

bool sameNumbers(const velmo::VersionNumbers& a, const velmo::VersionNumbers& b) {
    return a.major == b.major && a.minor == b.minor && a.patch == b.patch && a.build == b.build;
}

std::string numbersJson(const velmo::VersionNumbers& v) {
    return "{\"Major\":" + std::to_string(v.major) + ",\"Minor\":" + std::to_string(v.minor) +
           ",\"Patch\":" + std::to_string(v.patch) + ",\"Build\":" + std::to_string(v.build) + "}";
}

}  // namespace

// The same bytes serve twice: first as the record text itself, then from the start again as the
// source of the numbers for a well-formed record.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // Any text gives a record, the same one each time.
    const velmo::VersionRecord record = velmo::parseVersionRecord(text);
    const velmo::VersionRecord again = velmo::parseVersionRecord(text);
    FUZZ_CHECK(sameNumbers(record.fixed.fileVersion, again.fixed.fileVersion));
    FUZZ_CHECK(record.strings.productName == again.strings.productName);

    // Numbers written as JSON numbers, and the translation as quoted hex, read back exactly.
    FuzzedDataProvider input(data, size);
    // Braces evaluate their initialisers from left to right, so the same input always fills the
    // same fields. Once the input runs out ConsumeIntegral gives 0, so even an empty input yields
    // a complete record.
    velmo::VersionNumbers file{
        input.ConsumeIntegral<std::uint16_t>(), input.ConsumeIntegral<std::uint16_t>(),
        input.ConsumeIntegral<std::uint16_t>(), input.ConsumeIntegral<std::uint16_t>()};
    const auto lang = input.ConsumeIntegral<std::uint16_t>();
    const auto charset = input.ConsumeIntegral<std::uint16_t>();
    char hex[16];
    // A 16-bit value takes at most four hex digits and the terminator, well within the buffer.
    std::snprintf(hex, sizeof hex, "%x", lang);
    // The two halves of the translation are written in different forms. A lang of 1033 becomes the
    // string "409", while a charset of 1200 stays the number 1200, so a reader that took "409" as
    // decimal would fail the langId check.
    const std::string json = "{\"FixedFileInfo\":{\"FileVersion\":" + numbersJson(file) +
                             "},\"VarFileInfo\":{\"Translation\":{\"LangID\":\"" + hex +
                             "\",\"CharsetID\":" + std::to_string(charset) + "}}}";
    const velmo::VersionRecord written = velmo::parseVersionRecord(json);
    FUZZ_CHECK(sameNumbers(written.fixed.fileVersion, file));
    FUZZ_CHECK(written.translation.langId == lang);
    FUZZ_CHECK(written.translation.charsetId == charset);
    return 0;
}
