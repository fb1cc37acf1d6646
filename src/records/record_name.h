// The names of record files, as the console gives them (console/session_record_text.h):
// "20261216-134501-CONTROLLER-from-CLIENT.cast", "-N" before ".cast" for the N-th of a pair in
// the same second. Only a name of exactly that shape is a record: the records page lists no other
// file and serves no other name, so no request can name a path or a file beside the records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmo {

struct RecordName {
    std::string file;        // the whole file name
    std::int64_t startUtc;   // the session's start, seconds since 1970 (UTC), from the name
    std::string controller;  // as the name spells it: letters, digits, dots, '-' for the rest
    // As the name spells it, without a "-N" that follows an IPv4 address. (After an IPv6 address
    // a "-N" cannot be told from the address's own last group, and stays.)
    std::string client;
};

// The parts of a record file name; nullopt for every other name: the date and time must be a
// real one, each address 1 to 64 characters of [A-Za-z0-9.-], and nothing else may be there.
std::optional<RecordName> parseRecordName(std::string_view file);

}  // namespace velmo
