// What the records page shows of one record, read from two bounded pieces of its file: the
// header line (the first line, at most kHeadBytes) and the tail (the last kTailBytes). The file
// may be anything (damaged, cut, still being written, or not written by us at all): whatever
// does not parse is left out of the summary, never guessed, and nothing here can fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/local_time.h"
#include "records/record_name.h"

namespace velmo {

inline constexpr std::size_t kHeadBytes = 4 * 1024;
inline constexpr std::size_t kTailBytes = 64 * 1024;
// The most of a marker's text a summary keeps (the console's markers are far shorter).
inline constexpr std::size_t kMaxEndedText = 200;

struct RecordSummary {
    RecordName name;
    LocalTime startLocal{};  // the name's start in the service's local time
    std::uint64_t size = 0;  // bytes of the file when it was read
    bool running = false;    // its console session runs now
    // From the header; absent when the header does not parse or lacks them.
    std::optional<std::string> user;  // the title's text after " by "
    unsigned width = 0;
    unsigned height = 0;
    // The time of the last event, in seconds; 0 when the tail holds none.
    double duration = 0;
    // The text of the last marker ("m") event in the tail; else "running" or "unfinished".
    std::string ended;
};

// Fills `summary`'s header fields from `head` (the file's first bytes; only its first line counts).
void readCastHeader(std::string_view head, RecordSummary& summary);

// Fills the duration and the ending from `tail`, the file's last bytes; `wholeFile` when the tail
// begins at the file's start (else its first, partial, line is skipped). A last line without its
// LF (a record being written) is read if it parses.
void readCastTail(std::string_view tail, bool wholeFile, RecordSummary& summary);

}  // namespace velmo
