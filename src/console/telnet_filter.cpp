#include "console/telnet_filter.h"

#include <algorithm>

namespace velmo {
namespace {

constexpr char kIac = '\xFF';
constexpr char kSb = '\xFA';
constexpr std::string_view kSe("\xFF\xF0", 2);

struct Request {
    std::string_view afterIac;  // the request's bytes following its IAC
    std::string_view answer;
};

// At most one can match at a time: they differ in their first two bytes.
constexpr std::array<Request, 4> kRequests = {{
    // DO NAWS -> our window is 0x7F7F columns by 0x7F7F rows.
    {std::string_view("\xFD\x1F", 2), std::string_view("\xFF\xFA\x1F\x7F\x7F\x7F\x7F\xFF\xF0", 9)},
    // SB TERMINAL-TYPE SEND SE -> IS "UNKNOWN".
    {std::string_view("\xFA\x18\x01\xFF\xF0", 5),
     std::string_view("\xFF\xFA\x18\x00UNKNOWN\xFF\xF0", 13)},
    // DO ECHO -> WILL ECHO; WILL ECHO -> DONT ECHO: we keep the echo to ourselves.
    {std::string_view("\xFD\x01", 2), std::string_view("\xFF\xFB\x01", 3)},
    {std::string_view("\xFB\x01", 2), std::string_view("\xFF\xFE\x01", 3)},
}};

// How many bytes the command sequence whose IAC stands at `iac` takes up in `read`, counted from
// the IAC. May reach past the end of the read when the sequence is cut.
std::size_t sequenceLength(std::string_view read, std::size_t iac) {
    const auto command = static_cast<unsigned char>(read[iac + 1]);
    if (command >= 0xFB) return 3;  // WILL, WONT, DO, DONT + option
    if (command == static_cast<unsigned char>(kSb)) {
        const std::size_t se = read.find(kSe, iac + 1);
        // Without its SE in this read only IAC SB goes; what follows is scanned as usual.
        return se == std::string_view::npos ? 2 : se + kSe.size() - iac;
    }
    return 2;  // commands without an option byte
}

}  // namespace

TelnetFiltered filterTelnetRead(std::string_view read) {
    TelnetFiltered out;
    out.data.reserve(read.size());
    std::size_t pos = 0;
    while (pos < read.size()) {
        if (read[pos] != kIac) {
            // Console text is mostly plain data: copy it up to the next IAC in one go.
            const std::size_t iac = std::min(read.find(kIac, pos), read.size());
            out.data.append(read, pos, iac - pos);
            pos = iac;
            continue;
        }
        if (pos + 1 == read.size()) break;  // a lone IAC at the end of the read
        if (read[pos + 1] == kIac) {        // IAC IAC: an escaped data byte 255
            out.data.push_back(kIac);
            pos += 2;
            continue;
        }
        const std::string_view rest = read.substr(pos + 1);
        for (const Request& request : kRequests) {
            if (rest.starts_with(request.afterIac)) {
                out.answers.emplace_back(request.answer);
                break;
            }
        }
        pos += sequenceLength(read, pos);
    }
    return out;
}

}  // namespace velmo
