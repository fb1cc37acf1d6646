// The controller list's JSON over random serials: whatever bytes a controller answers with, the
// body is valid UTF-8 that a JSON parser (Boost.JSON, not our writer) reads as the array the
// list promises: every controller once, sorted by address, its serial given back exactly when
// it was UTF-8, its type and console flag those of its first two bytes.
#include <fuzzer/FuzzedDataProvider.h>

#include <boost/json.hpp>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_check.h"
#include "list_page/controller_list_json.h"

namespace json = boost::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    // Last octet -> serial: one row per address, as the survey's map gives them.
    std::map<unsigned, std::string> serials;
    while (input.remaining_bytes() > 0 && serials.size() < 8) {
        const unsigned octet = input.ConsumeIntegral<std::uint8_t>();
        serials[octet] = input.ConsumeRandomLengthString(64);
    }
    std::vector<std::pair<std::string, std::string>> rows;
    for (auto it = serials.rbegin(); it != serials.rend(); ++it) {
        rows.emplace_back("192.0.2." + std::to_string(it->first), it->second);
    }

    const std::string body = velmo::controllerListJson(rows);
    FUZZ_CHECK(velmo::fuzz::isValidUtf8(body));
    boost::system::error_code error;
    const json::value parsed = json::parse(body, error);
    FUZZ_CHECK(!error);
    FUZZ_CHECK(parsed.is_array());
    const json::array& list = parsed.get_array();
    FUZZ_CHECK(list.size() == serials.size());

    auto expected = serials.begin();  // ascending octets: the numeric order
    for (const json::value& entry : list) {
        FUZZ_CHECK(entry.is_object());
        const json::object& controller = entry.get_object();
        FUZZ_CHECK(controller.size() == 4);
        const std::string& serial = expected->second;
        FUZZ_CHECK(controller.at("ip") ==
                   json::value("192.0.2." + std::to_string(expected->first)));
        const json::value& shown = controller.at("serial");
        FUZZ_CHECK(shown.is_string());
        if (velmo::fuzz::isValidUtf8(serial)) FUZZ_CHECK(shown.get_string() == serial);
        const std::string code = serial.substr(0, 2);
        const bool known = code == "K1" || code == "M2" || code == "M3" || code == "P1" ||
                           code == "P2" || code == "P3" || code == "PX";
        FUZZ_CHECK(controller.at("type") == (known ? json::value(code) : json::value(nullptr)));
        FUZZ_CHECK(controller.at("console") == json::value(serial.starts_with("K1")));
        ++expected;
    }
    return 0;
}
