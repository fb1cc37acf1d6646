#include "console/session_record_text.h"

#include <cstdio>

#include "common/utf8.h"

namespace velmo {
namespace {

constexpr std::size_t kNamePartLimit = 64;

// The length of the valid UTF-8 character that starts at `at`; 0 when none does.
std::size_t utf8Length(std::string_view bytes, std::size_t at) {
    const Utf8Lead lead = utf8Lead(static_cast<unsigned char>(bytes[at]));
    if (lead.length < 2 || at + static_cast<std::size_t>(lead.length) > bytes.size()) return 0;
    const auto second = static_cast<unsigned char>(bytes[at + 1]);
    if (second < lead.secondMin || second > lead.secondMax) return 0;
    for (int k = 2; k < lead.length; ++k) {
        if ((static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(k)]) & 0xC0) != 0x80) {
            return 0;
        }
    }
    return static_cast<std::size_t>(lead.length);
}

std::string namePart(std::string_view address) {
    std::string part;
    for (const char c : address.substr(0, kNamePartLimit)) {
        const bool plain =
            (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.';
        part.push_back(plain ? c : '-');
    }
    return part;
}

struct UtcTime {
    int year;
    unsigned month, day;
    long hours, minutes, seconds, milliseconds;
};

UtcTime utc(RecordClock::time_point when) {
    using namespace std::chrono;
    const auto day = floor<days>(when);
    const year_month_day date(day);
    const hh_mm_ss time(floor<milliseconds>(when - day));
    return {static_cast<int>(date.year()),
            static_cast<unsigned>(date.month()),
            static_cast<unsigned>(date.day()),
            static_cast<long>(time.hours().count()),
            static_cast<long>(time.minutes().count()),
            static_cast<long>(time.seconds().count()),
            static_cast<long>(time.subseconds().count())};
}

}  // namespace

std::string recordEscape(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        const auto b = static_cast<unsigned char>(bytes[at]);
        if (b >= 0x80) {
            if (const std::size_t length = utf8Length(bytes, at)) {
                text.append(bytes, at, length);
                at += length;
                continue;
            }
        }
        ++at;
        switch (b) {
            case '\\':
                text += "\\\\";
                continue;
            case '\r':
                text += "\\r";
                continue;
            case '\n':
                text += "\\n";
                continue;
            case '\t':
                text += "\\t";
                continue;
            default:
                break;
        }
        if (b < 0x20 || b >= 0x7F) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", b);
            text += escaped;
        } else {
            text.push_back(static_cast<char>(b));
        }
    }
    return text;
}

std::string recordTimestamp(RecordClock::time_point when) {
    const UtcTime t = utc(when);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02ld:%02ld:%02ld.%03ldZ", t.year, t.month,
                  t.day, t.hours, t.minutes, t.seconds, t.milliseconds);
    return text;
}

std::string recordFileName(RecordClock::time_point start, std::string_view controller,
                           std::string_view client, unsigned attempt) {
    const UtcTime t = utc(start);
    char stamp[24];
    std::snprintf(stamp, sizeof stamp, "%04d%02u%02u-%02ld%02ld%02ld", t.year, t.month, t.day,
                  t.hours, t.minutes, t.seconds);
    std::string name =
        std::string(stamp) + "-" + namePart(controller) + "-from-" + namePart(client);
    if (attempt > 1) name += "-" + std::to_string(attempt);
    return name + ".log";
}

std::string recordHeaderLine(RecordClock::time_point when, std::string_view controller,
                             std::string_view client, const std::optional<std::string>& user) {
    std::string line = recordTimestamp(when) + " session controller " + recordEscape(controller) +
                       " client " + recordEscape(client);
    if (user) line += " user " + recordEscape(*user);
    return line + "\n";
}

std::string recordChunkLine(RecordClock::time_point when, RecordDirection direction,
                            std::string_view bytes) {
    const char* marker = direction == RecordDirection::toController ? " < " : " > ";
    return recordTimestamp(when) + marker + recordEscape(bytes) + "\n";
}

std::string recordEndLine(RecordClock::time_point when, std::string_view reason) {
    return recordTimestamp(when) + " end " + recordEscape(reason) + "\n";
}

}  // namespace velmo
