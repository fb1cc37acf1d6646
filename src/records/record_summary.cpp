/*
 * Turns two slices of an asciicast file into a summary, treating the content as JSON lines that
 * may be damaged. The header reader takes the first line and copies over just the fields that pass
 * their checks, while the tail reader walks backward until it has both a duration and a marker.
 * Both write into a summary the caller owns. The tail reader consults `running` there, so that
 * flag must be set before it is called.
 */
#include "records/record_summary.h"

#include "records/cast_json.h"

namespace velmo {
namespace {

constexpr std::string_view kBy = " by ";

// An event line's array: [seconds, "o" | "i" | "m", "text"]; null when the value is none.
struct Event {
    double time = 0;
    char kind = 0;
    // Borrowed from the JsonValue given to eventOf, so an Event must not outlive that value;
    // readCastTail copies the text while the value still exists.
    const std::string* text = nullptr;
};

std::optional<Event> eventOf(const JsonValue& value) {
    if (value.kind != JsonValue::Kind::array || value.items.size() != 3) return std::nullopt;
    const JsonValue& time = value.items[0];
    const JsonValue& kind = value.items[1];
    const JsonValue& text = value.items[2];
    if (time.kind != JsonValue::Kind::number || time.number < 0 ||
        kind.kind != JsonValue::Kind::string || kind.text.size() != 1 ||
        kind.text.find_first_of("oim") != 0 || text.kind != JsonValue::Kind::string) {
        return std::nullopt;
    }
    return Event{time.number, kind.text[0], &text.text};
}

std::optional<unsigned> sideOf(const JsonValue* value) {
    // The range test precedes the cast because converting an out-of-range double to unsigned is
    // undefined. The cast then weeds out fractions: 80 equals its cast, 80.5 becomes 80 and is
    // refused.
    if (!value || value->kind != JsonValue::Kind::number || value->number < 1 ||
        value->number > 10000 || value->number != static_cast<unsigned>(value->number)) {
        return std::nullopt;
    }
    return static_cast<unsigned>(value->number);
}

// `text` cut to at most `limit` bytes, never inside a UTF-8 character.
std::string cutText(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return std::string(text);
    // `text[end]` is the first byte dropped. If it is a continuation byte, the cut would split a
    // character, so `end` backs up to the lead byte: a two-byte character at 63 and 64 moves a
    // limit of 64 to 63.
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return std::string(text.substr(0, end)) + "\u2026";
}

}  // namespace

void readCastHeader(std::string_view head, RecordSummary& summary) {
    head = head.substr(0, head.find('\n'));
    const auto header = parseJsonLine(head);
    if (!header || header->kind != JsonValue::Kind::object) return;
    const JsonValue* version = header->member("version");
    if (!version || version->kind != JsonValue::Kind::number || version->number != 2) return;
    if (const auto width = sideOf(header->member("width"))) summary.width = *width;
    if (const auto height = sideOf(header->member("height"))) summary.height = *height;
    const JsonValue* title = header->member("title");
    if (title && title->kind == JsonValue::Kind::string) {
        // The first match wins, so "shell by ann by bob" gives "ann by bob"; a title ending in "
        // by " leaves the user absent.
        const std::size_t by = title->text.find(kBy);
        if (by != std::string::npos && by + kBy.size() < title->text.size()) {
            summary.user = cutText(std::string_view(title->text).substr(by + kBy.size()), 64);
        }
    }
}

void readCastTail(std::string_view tail, bool wholeFile, RecordSummary& summary) {
    if (!wholeFile) {
        const std::size_t lf = tail.find('\n');
        tail = lf == std::string_view::npos ? std::string_view() : tail.substr(lf + 1);
    }
    bool timed = false;
    std::optional<std::string> marker;
    // From the last line back: the last event gives the duration, the last marker the ending.
    while (!tail.empty() && (!timed || !marker)) {
        if (tail.back() == '\n') tail.remove_suffix(1);
        const std::size_t lf = tail.rfind('\n');
        const std::string_view line = lf == std::string_view::npos ? tail : tail.substr(lf + 1);
        // The LF stays on the remainder and is stripped on the next turn, so blank lines still
        // shrink the tail and the loop ends.
        tail = lf == std::string_view::npos ? std::string_view() : tail.substr(0, lf + 1);
        const auto value = parseJsonLine(line);
        if (!value) continue;
        const auto event = eventOf(*value);
        if (!event) continue;
        if (!timed) {
            summary.duration = event->time;
            timed = true;
        }
        if (event->kind == 'm' && !marker) marker = cutText(*event->text, kMaxEndedText);
    }
    if (marker) {
        summary.ended = std::move(*marker);
    } else {
        summary.ended = summary.running ? "running" : "unfinished";
    }
}

}  // namespace velmo
