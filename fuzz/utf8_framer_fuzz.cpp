// The outgoing UTF-8 framing over random chunk sequences.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "console/utf8_framer.h"
#include "fuzz_check.h"

using velmo::fuzz::isValidUtf8;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    std::vector<std::string> chunks;
    std::string sent;
    while (input.remaining_bytes() > 0) {
        chunks.push_back(input.ConsumeRandomLengthString(64));
        sent += chunks.back();
    }
    const bool validInput = isValidUtf8(sent);

    velmo::Utf8Framer framer;
    std::string joined;
    std::size_t sentSoFar = 0;
    for (const std::string& chunk : chunks) {
        const std::string payload = framer.frame(chunk);
        sentSoFar += chunk.size();
        // Every payload is valid on its own: a browser drops the connection otherwise.
        FUZZ_CHECK(isValidUtf8(payload));
        joined += payload;
        if (validInput) {
            // Valid text passes unchanged, only the bytes of a cut character held back.
            FUZZ_CHECK(joined.size() <= sentSoFar && sentSoFar - joined.size() <= 3);
            FUZZ_CHECK(std::string_view(sent).substr(0, joined.size()) == joined);
        }
    }
    const std::string tail = framer.flush();
    FUZZ_CHECK(isValidUtf8(tail));
    joined += tail;
    if (validInput) FUZZ_CHECK(tail.empty() && joined == sent);

    // How the stream is cut into chunks does not change what the browser sees.
    velmo::Utf8Framer whole;
    std::string once = whole.frame(sent);
    once += whole.flush();
    FUZZ_CHECK(once == joined);
    return 0;
}
