/*
 * Checks names and writes the pieces of the Prometheus text format. A caller appends one
 * appendFamilyHead per metric and then its appendSample lines, passing label text that labelText
 * has already rendered and escaped. The appenders do not check names, so isMetricName and
 * isLabelName have to be asked beforehand.
 */
#include "metrics/exposition.h"

#include <charconv>
#include <cmath>

namespace velmo::metrics {
namespace {

// Plain ranges keep the answer independent of the locale, unlike isalpha.
bool isLetterOrUnderscore(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Escapes backslash and line feed, and the double quote too when `quote`.
std::string escaped(std::string_view text, bool quote) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '"' && quote) {
            out += "\\\"";
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

bool isMetricName(std::string_view name) {
    // The first character is tested apart because a digit may only follow it: a9 passes, 9a does
    // not. The empty test must come first, since name[0] needs a character.
    if (name.empty() || !(isLetterOrUnderscore(name[0]) || name[0] == ':')) return false;
    for (const char c : name) {
        if (!isLetterOrUnderscore(c) && !isDigit(c) && c != ':') return false;
    }
    return true;
}

bool isLabelName(std::string_view name) {
    if (name.empty() || !isLetterOrUnderscore(name[0]) || name.starts_with("__")) return false;
    for (const char c : name) {
        if (!isLetterOrUnderscore(c) && !isDigit(c)) return false;
    }
    return true;
}

std::string escapeHelp(std::string_view text) {
    return escaped(text, false);
}

std::string escapeLabelValue(std::string_view value) {
    return escaped(value, true);
}

std::string labelText(const Labels& labels) {
    if (labels.empty()) return {};
    std::string out(1, '{');
    for (const auto& [name, value] : labels) {
        // More than the opening brace means that a pair is already there.
        if (out.size() > 1) out += ',';
        out += name;
        out += "=\"";
        out += escapeLabelValue(value);
        out += '"';
    }
    out += '}';
    return out;
}

std::string valueText(double value) {
    // NaN and the infinities are handled first because to_chars would spell them nan and inf.
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
    char buffer[64];
    // Whole numbers that a 64-bit integer holds exactly are written as integers, as counters are.
    constexpr double kExactLimit = 9007199254740992.0;  // 2^53
    // The limit also protects the cast below, which is undefined for doubles outside the range of
    // long long. So 42.0 becomes 42, while 1e300 goes on to the general form.
    if (value == std::trunc(value) && std::fabs(value) <= kExactLimit) {
        const auto [end, ec] =
            std::to_chars(buffer, buffer + sizeof buffer, static_cast<long long>(value));
        return std::string(buffer, end);
    }
    // The shortest form of a double needs at most 24 characters, so the buffer cannot run out.
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, end);
}

void appendFamilyHead(std::string& out, std::string_view name, std::string_view help,
                      std::string_view type) {
    out += "# HELP ";
    out += name;
    out += ' ';
    out += escapeHelp(help);
    out += "\n# TYPE ";
    out += name;
    out += ' ';
    out += type;
    out += '\n';
}

void appendSample(std::string& out, std::string_view name, std::string_view labels, double value) {
    out += name;
    out += labels;
    out += ' ';
    out += valueText(value);
    out += '\n';
}

}  // namespace velmo::metrics
