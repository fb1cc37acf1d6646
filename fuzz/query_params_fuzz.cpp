// Which controller a console URL's query names, and the query decoding under it.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/query_params.h"
#include "fuzz_check.h"

namespace {

// The first non-empty value among the names, each name counting with its first value only.
std::string choose(const std::vector<std::pair<std::string, std::string>>& pairs,
                   std::initializer_list<std::string_view> names) {
    // The order of the names decides, not the order in the query: "IP=a&ip=b" gives "b", because
    // "ip" is tried first.
    for (std::string_view name : names) {
        for (const auto& [n, v] : pairs) {
            if (n == name) {
                if (!v.empty()) return v;
                // An empty first value ends the search for this name but not for the next one.
                // With "ip=&ip=b&IP=c" the result is "c", and "b" is never looked at.
                break;
            }
        }
    }
    return {};
}

std::string encode(std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        // Where char is signed, a byte such as 0xE9 is negative and its shift would index before
        // the start of hex. As unsigned it gives "%E9".
        const auto b = static_cast<unsigned char>(c);
        if ((b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '.' || b == ':') {
            out += c;
        } else {
            out += '%';
            out += hex[b >> 4];
            out += hex[b & 15];
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    if (input.ConsumeBool()) {
        // Raw query text as a browser might send it.
        const std::string query = input.ConsumeRemainingBytesAsString();
        const auto pairs = velmo::parseQuery(query);
        std::size_t ampersands = 0;
        for (const char c : query) ampersands += c == '&';
        // Cutting at n ampersands leaves n + 1 pieces at most, so an empty query may give one pair
        // at most.
        FUZZ_CHECK(pairs.size() <= ampersands + 1);
        const velmo::ConsoleTarget target = velmo::chooseConsoleTarget(query);
        FUZZ_CHECK(target.address == choose(pairs, {"ip", "IP", "Ip"}));
        FUZZ_CHECK(target.mac == choose(pairs, {"cam5", "CAM5", "Cam5"}));
        return 0;
    }
    // Pairs written out with every name and value escaped come back as they were.
    static constexpr std::string_view kNames[] = {"ip",   "IP",   "Ip",   "iP",
                                                  "cam5", "CAM5", "Cam5", "x"};
    std::vector<std::pair<std::string, std::string>> pairs;
    std::string query;
    // Each pass takes at least the byte behind ConsumeBool, so the loop ends even when the strings
    // come out empty.
    while (input.remaining_bytes() > 0 && pairs.size() < 16) {
        std::string name = input.ConsumeBool() ? std::string(input.PickValueInArray(kNames))
                                               : input.ConsumeRandomLengthString(8);
        std::string value = input.ConsumeRandomLengthString(24);
        // Even an empty name and value add "=", so the query is empty only before the first pair.
        if (!query.empty()) query += '&';
        query += encode(name) + "=" + encode(value);
        // The moves must come after encode has read both strings.
        pairs.emplace_back(std::move(name), std::move(value));
    }
    // Equality covers order, repeated names and empty values as well as the decoding.
    FUZZ_CHECK(velmo::parseQuery(query) == pairs);
    const velmo::ConsoleTarget target = velmo::chooseConsoleTarget(query);
    FUZZ_CHECK(target.address == choose(pairs, {"ip", "IP", "Ip"}));
    FUZZ_CHECK(target.mac == choose(pairs, {"cam5", "CAM5", "Cam5"}));
    return 0;
}
