// The golden login transcript, read at run time from VELMO_GOLDEN_DIR/login/transcript.txt (the
// format is in the README beside it): what a controller shows on a telnet connection and what
// the service writes back, step by step, from the service's first bytes to the first console
// text. The Python tests and the controller simulator read the same file.
#pragma once

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::test {

struct TranscriptStep {
    std::string name;
    std::vector<std::string> controller;  // sent together, so the service reads them as one chunk
    std::vector<std::string> service;     // one write each, in this order
};

namespace detail {

[[noreturn]] inline void badTranscriptLine(std::size_t number, const std::string& why) {
    throw std::runtime_error("login transcript line " + std::to_string(number) + ": " + why);
}

inline std::string_view nextToken(std::string_view& rest) {
    const std::size_t start = rest.find_first_not_of(" \t");
    if (start == std::string_view::npos) {
        rest = {};
        return {};
    }
    const std::size_t end = rest.find_first_of(" \t", start);
    const std::string_view token = rest.substr(start, end - start);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
    return token;
}

// The bytes of a quoted field at the start of `rest` (after blanks); `rest` keeps what follows
// the closing quote.
inline std::string quotedBytes(std::string_view& rest, std::size_t number) {
    rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
    if (rest.empty() || rest.front() != '"') badTranscriptLine(number, "no quoted bytes");
    std::string bytes;
    for (std::size_t at = 1; at < rest.size(); ++at) {
        const char c = rest[at];
        if (c < ' ' || c > '~') badTranscriptLine(number, "not printable ASCII");
        if (c == '"') {
            rest.remove_prefix(at + 1);
            return bytes;
        }
        if (c != '\\') {
            bytes += c;
            continue;
        }
        const char code = at + 1 < rest.size() ? rest[++at] : '\0';
        if (code == 'x') {
            const std::string digits(rest.substr(at + 1, 2));
            if (digits.size() != 2 || !std::isxdigit(static_cast<unsigned char>(digits[0])) ||
                !std::isxdigit(static_cast<unsigned char>(digits[1]))) {
                badTranscriptLine(number, "\\x needs two hex digits");
            }
            bytes += static_cast<char>(std::stoi(digits, nullptr, 16));
            at += 2;
            continue;
        }
        constexpr std::string_view kCodes = "rnt\\\"";
        constexpr std::string_view kMeanings = "\r\n\t\\\"";
        const std::size_t which = kCodes.find(code);
        if (which == std::string_view::npos) {
            badTranscriptLine(number, std::string("unknown escape \\") + code);
        }
        bytes += kMeanings[which];
    }
    badTranscriptLine(number, "no closing quote");
}

}  // namespace detail

// The steps of a transcript's text, in order; throws std::runtime_error naming a bad line.
inline std::vector<TranscriptStep> parseTranscript(std::string_view text) {
    std::vector<TranscriptStep> steps;
    std::size_t number = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view rest = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        ++number;
        const std::string_view name = detail::nextToken(rest);
        if (name.empty() || name.front() == '#') continue;
        const std::string_view side = detail::nextToken(rest);
        if (side != "controller" && side != "service") {
            detail::badTranscriptLine(number, "the side is neither controller nor service");
        }
        std::string bytes = detail::quotedBytes(rest, number);
        const std::string_view comment = detail::nextToken(rest);
        if (!comment.empty() && comment.front() != '#') {
            detail::badTranscriptLine(number, "text after the quoted bytes");
        }
        if (steps.empty() || steps.back().name != name) {
            for (const TranscriptStep& step : steps) {
                if (step.name == name) detail::badTranscriptLine(number, "a step appears twice");
            }
            steps.push_back({std::string(name), {}, {}});
        }
        TranscriptStep& step = steps.back();
        if (side == "controller" && !step.service.empty()) {
            detail::badTranscriptLine(number, "a controller line after the service's");
        }
        (side == "controller" ? step.controller : step.service).push_back(std::move(bytes));
    }
    return steps;
}

// The golden transcript, read once; throws when the file is missing or malformed.
inline const std::vector<TranscriptStep>& loginTranscript() {
    static const std::vector<TranscriptStep> steps = [] {
        const std::string path = std::string(VELMO_GOLDEN_DIR) + "/login/transcript.txt";
        std::ifstream file(path, std::ios::binary);
        if (!file) throw std::runtime_error("cannot read the login transcript " + path);
        std::ostringstream text;
        text << file.rdbuf();
        return parseTranscript(text.str());
    }();
    return steps;
}

inline const TranscriptStep& transcriptStep(std::string_view name) {
    for (const TranscriptStep& step : loginTranscript()) {
        if (step.name == name) return step;
    }
    throw std::runtime_error("no step " + std::string(name) + " in the login transcript");
}

inline std::string joined(const std::vector<std::string>& pieces) {
    std::string out;
    for (const std::string& piece : pieces) out += piece;
    return out;
}

// `bytes` with the field {password} replaced by the CLI password.
inline std::string withPassword(std::string bytes, std::string_view password) {
    constexpr std::string_view kField = "{password}";
    for (std::size_t at = bytes.find(kField); at != std::string::npos;
         at = bytes.find(kField, at + password.size())) {
        bytes.replace(at, kField.size(), password);
    }
    return bytes;
}

}  // namespace velmo::test
