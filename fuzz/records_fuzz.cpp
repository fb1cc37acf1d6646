// A record file's lines as the records page reads them, whatever the folder holds: the JSON
// reader never accepts what Boost.JSON (not our reader) refuses, and what it accepts it reads as
// Boost.JSON does; a summary of any head and tail stays within its bounds and never fails.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <boost/json.hpp>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "records/cast_json.h"
#include "records/record_name.h"
#include "records/record_summary.h"

namespace json = boost::json;

namespace {

bool sameNumber(double ours, const json::value& theirs) {
    const double other = theirs.to_number<double>();
    // Boost.JSON's quick reading makes 0e+3000 not a number: such a line is ours to judge.
    if (!std::isfinite(other)) return true;
    return ours == other || std::fabs(ours - other) <= 1e-12 * std::fabs(other);
}

// Whether our reading of a value is Boost.JSON's.
bool same(const velmo::JsonValue& ours, const json::value& theirs) {
    using Kind = velmo::JsonValue::Kind;
    switch (ours.kind) {
        case Kind::null:
            return theirs.is_null();
        case Kind::boolean:
            return theirs.is_bool() && theirs.get_bool() == ours.flag;
        case Kind::number:
            return theirs.is_number() && sameNumber(ours.number, theirs);
        case Kind::string:
            return theirs.is_string() && theirs.get_string() == ours.text;
        case Kind::array: {
            if (!theirs.is_array() || theirs.get_array().size() != ours.items.size()) return false;
            for (std::size_t i = 0; i < ours.items.size(); ++i) {
                if (!same(ours.items[i], theirs.get_array()[i])) return false;
            }
            return true;
        }
        case Kind::object: {
            // Boost.JSON keeps one value of a repeated name: only names given once compare.
            if (!theirs.is_object()) return false;
            const json::object& object = theirs.get_object();
            for (std::size_t i = 0; i < ours.names.size(); ++i) {
                const auto* member = object.if_contains(ours.names[i]);
                if (member == nullptr) return false;
                const bool once =
                    std::count(ours.names.begin(), ours.names.end(), ours.names[i]) == 1;
                if (once && !same(ours.items[i], *member)) return false;
            }
            return object.size() <= ours.names.size();
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const bool wholeFile = input.ConsumeBool();
    const bool running = input.ConsumeBool();
    const std::string text = input.ConsumeRemainingBytesAsString();

    if (const auto ours = velmo::parseJsonLine(text)) {
        boost::system::error_code error;
        const json::value theirs = json::parse(text, error);
        FUZZ_CHECK(!error);
        FUZZ_CHECK(same(*ours, theirs));
    }

    velmo::RecordSummary summary;
    summary.running = running;
    velmo::readCastHeader(text, summary);
    velmo::readCastTail(text, wholeFile, summary);
    FUZZ_CHECK(summary.width <= 10000 && summary.height <= 10000);
    FUZZ_CHECK(!summary.user || summary.user->size() <= 64 + 3);
    FUZZ_CHECK(summary.ended.size() <= velmo::kMaxEndedText + 3);
    FUZZ_CHECK(velmo::fuzz::isValidUtf8(summary.ended));
    FUZZ_CHECK(!summary.user || velmo::fuzz::isValidUtf8(*summary.user));
    FUZZ_CHECK(std::isfinite(summary.duration) && summary.duration >= 0);

    // A name is a record's only when it is a plain file name.
    if (const auto name = velmo::parseRecordName(text)) {
        FUZZ_CHECK(text.find_first_of("/\\") == std::string::npos && text.ends_with(".cast"));
        FUZZ_CHECK(!name->controller.empty() && !name->client.empty());
    }
    return 0;
}
