/*
 * Turns one line of text into a tree of JsonValue, or refuses it whole. A recursive-descent reader
 * moves a single position forward through the text and picks the kind of value from its first
 * character. Arrays and objects recurse for their contents and pass the depth along. A failure
 * travels straight up as nullopt without rewinding, so a Reader serves one document() call. The
 * finished tree owns its strings and does not refer to the line.
 */
#include "records/cast_json.h"

#include <charconv>
#include <cmath>

#include "common/utf8.h"

namespace velmo {
namespace {

// Counts the digits after any exponent sign, leading zeros included: 1e0001 passes, 1e00001 does
// not.
constexpr std::size_t kMaxExponentDigits = 4;
constexpr std::size_t kMaxNumberText = 64;

class Reader {
  public:
    explicit Reader(std::string_view text) : text_(text) {}

    // Trailing spaces are skipped before the end check, so what remains must be nothing at all. An
    // empty line fails in parseValue, while the text null succeeds with a value of kind null.
    std::optional<JsonValue> document() {
        auto value = parseValue(0);
        skipSpace();
        if (!value || pos_ != text_.size()) return std::nullopt;
        return value;
    }

  private:
    void skipSpace() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                       text_[pos_] == '\n' || text_[pos_] == '\r')) {
            ++pos_;
        }
    }

    bool take(char c) {
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }

    // Moves pos_ only on a full match, so callers can try one word after another. Near the end
    // substr gives a shorter piece, which simply compares unequal.
    bool word(std::string_view w) {
        if (text_.substr(pos_, w.size()) != w) return false;
        pos_ += w.size();
        return true;
    }

    std::optional<JsonValue> parseValue(std::size_t depth) {
        skipSpace();
        if (pos_ >= text_.size()) return std::nullopt;
        JsonValue value;
        const char c = text_[pos_];
        if (c == '{' || c == '[') {
            // The outermost container is met at depth 0 and the 16th at depth 15; a 17th is
            // refused here, which bounds the recursion and so the stack.
            if (depth >= kMaxJsonDepth) return std::nullopt;
            return c == '{' ? parseObject(depth + 1) : parseArray(depth + 1);
        }
        if (c == '"') {
            auto s = parseString();
            if (!s) return std::nullopt;
            value.kind = JsonValue::Kind::string;
            value.text = std::move(*s);
            return value;
        }
        if (word("true") || word("false")) {
            value.kind = JsonValue::Kind::boolean;
            // The word is already consumed, so its last two letters tell which it was: "true" ends
            // in "ue", "false" in "se".
            value.flag = text_[pos_ - 1] == 'e' && text_[pos_ - 2] == 'u';
            return value;
        }
        if (word("null")) return value;
        return parseNumber();
    }

    std::optional<JsonValue> parseArray(std::size_t depth) {
        ++pos_;  // '['
        JsonValue value;
        value.kind = JsonValue::Kind::array;
        skipSpace();
        if (take(']')) return value;
        for (;;) {
            // After a comma a value must follow, so "[1,]" fails: the ']' reaches parseNumber,
            // which finds no digit.
            auto item = parseValue(depth);
            if (!item) return std::nullopt;
            value.items.push_back(std::move(*item));
            skipSpace();
            if (take(']')) return value;
            if (!take(',')) return std::nullopt;
        }
    }

    std::optional<JsonValue> parseObject(std::size_t depth) {
        ++pos_;  // '{'
        JsonValue value;
        value.kind = JsonValue::Kind::object;
        skipSpace();
        if (take('}')) return value;
        for (;;) {
            skipSpace();
            // Also refuses a trailing comma, as in {"a":1,}, since only a quote may come after it.
            if (pos_ >= text_.size() || text_[pos_] != '"') return std::nullopt;
            auto name = parseString();
            if (!name) return std::nullopt;
            skipSpace();
            if (!take(':')) return std::nullopt;
            auto member = parseValue(depth);
            if (!member) return std::nullopt;
            // Name and value are added together, once both have parsed, so names[i] belongs to
            // items[i]. Repeated names are all kept.
            value.names.push_back(std::move(*name));
            value.items.push_back(std::move(*member));
            skipSpace();
            if (take('}')) return value;
            if (!take(',')) return std::nullopt;
        }
    }

    // JSON's number grammar: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?, within bounds no
    // record comes near (times and sizes), so that no reader's limits come into play.
    std::optional<JsonValue> parseNumber() {
        const std::size_t start = pos_;
        const auto digits = [&] {
            const std::size_t from = pos_;
            while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
            return pos_ > from;
        };
        take('-');
        // A leading zero ends the integer part. For "012" the number stops after the 0, and the
        // caller then refuses the "12" that is left over.
        if (take('0')) {
        } else if (!digits()) {
            return std::nullopt;
        }
        if (take('.') && !digits()) return std::nullopt;
        if (take('e') || take('E')) {
            // Takes at most one sign: in "1e+-5" the '-' is left for digits(), which fails.
            if (!take('+')) take('-');
            const std::size_t exponent = pos_;
            if (!digits() || pos_ - exponent > kMaxExponentDigits) return std::nullopt;
        }
        if (pos_ - start > kMaxNumberText) return std::nullopt;
        JsonValue value;
        value.kind = JsonValue::Kind::number;
        const char* first = text_.data() + start;
        const char* last = text_.data() + pos_;
        // The grammar was checked above because from_chars alone would also take forms JSON lacks,
        // such as "inf" or "1.". It must use the whole span, so end has to reach last.
        const auto [end, ec] = std::from_chars(first, last, value.number);
        // Out of range (1e999) is refused rather than taken as infinity.
        if (ec != std::errc() || end != last || !std::isfinite(value.number)) return std::nullopt;
        return value;
    }

    std::optional<unsigned> hex4() {
        // pos_ does not pass the end of the text, so this subtraction cannot wrap.
        if (text_.size() - pos_ < 4) return std::nullopt;
        unsigned v = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text_[pos_++];
            v <<= 4;
            if (c >= '0' && c <= '9') {
                v |= static_cast<unsigned>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                v |= static_cast<unsigned>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                v |= static_cast<unsigned>(c - 'A' + 10);
            } else {
                return std::nullopt;
            }
        }
        return v;
    }

    // Writes one to four bytes by the size of cp: the lead byte carries the top bits, each later
    // byte six more. For example, 0xE9 gives C3 A9 and 0x20AC gives E2 82 AC. The caller has
    // already refused or joined surrogates.
    static void appendUtf8(std::string& out, unsigned cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    // The length of the valid UTF-8 character at pos_ (non-ASCII lead byte), or 0.
    std::size_t utf8Length() const {
        const auto byte = [&](std::size_t i) {
            return static_cast<unsigned char>(text_[pos_ + i]);
        };
        const Utf8Lead lead = utf8Lead(byte(0));
        const auto n = static_cast<std::size_t>(lead.length);
        // The length is checked before any later byte is read, so a character cut off by the end
        // of the line is refused and not read past.
        if (n < 2 || text_.size() - pos_ < n) return 0;
        // The second byte has its own range, set by the lead byte; the bytes after it may be
        // anything from 80 to BF.
        if (byte(1) < lead.secondMin || byte(1) > lead.secondMax) return 0;
        for (std::size_t i = 2; i < n; ++i) {
            if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
        }
        return n;
    }

    // Expects pos_ on the opening quote and leaves it just after the closing one. Running out of
    // text first is a failure.
    std::optional<std::string> parseString() {
        ++pos_;  // '"'
        std::string out;
        while (pos_ < text_.size()) {
            const auto c = static_cast<unsigned char>(text_[pos_]);
            if (c == '"') {
                ++pos_;
                return out;
            }
            if (c < 0x20) return std::nullopt;
            if (c >= 0x80) {
                const std::size_t n = utf8Length();
                if (n == 0) return std::nullopt;
                out.append(text_.substr(pos_, n));
                pos_ += n;
                continue;
            }
            ++pos_;
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            if (pos_ >= text_.size()) return std::nullopt;
            const char e = text_[pos_++];
            switch (e) {
                case '"':
                    out += '"';
                    break;
                case '\\':
                    out += '\\';
                    break;
                case '/':
                    out += '/';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    auto cp = hex4();
                    if (!cp) return std::nullopt;
                    // A low surrogate is valid only straight after a high one, which the next
                    // branch consumes, so one met here stands alone.
                    if (*cp >= 0xDC00 && *cp <= 0xDFFF) return std::nullopt;
                    if (*cp >= 0xD800 && *cp <= 0xDBFF) {
                        if (!word("\\u")) return std::nullopt;
                        auto low = hex4();
                        if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::nullopt;
                        *cp = 0x10000 + ((*cp - 0xD800) << 10) + (*low - 0xDC00);
                    }
                    appendUtf8(out, *cp);
                    break;
                }
                default:
                    return std::nullopt;
            }
        }
        return std::nullopt;
    }

    // A view of the caller's text, which must outlive the Reader.
    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace

// The pointer leads into items, so it holds only while this value lives and items is not changed.
const JsonValue* JsonValue::member(std::string_view name) const {
    if (kind != Kind::object) return nullptr;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name) return &items[i];
    }
    return nullptr;
}

std::optional<JsonValue> parseJsonLine(std::string_view line) {
    return Reader(line).document();
}

}  // namespace velmo
