/*
 * Checks a framer that turns chunks of bytes, cut anywhere, into strings of whole UTF-8
 * characters, with U+FFFD in place of invalid bytes. The framer has state: frame() returns what is
 * complete and holds back a character cut by the end of the chunk, the next frame() completes or
 * replaces it, and flush() replaces what is still held at the end of the stream. The order of
 * calls therefore matters, and cases start from a new framer. Valid text is split at every
 * position, and malformed input is checked for the exact number of replacements.
 */
#include "console/utf8_framer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmo {
namespace {

// A std::string and not a literal, so that the tables can write kR + kR and kR + "z".
const std::string kR = "\xEF\xBF\xBD";  // U+FFFD

// Characters of every length, including the edges of each length's range.
const std::vector<std::string> kCharacters = {
    "a",
    "\x7F",
    "\xC2\x80",          // U+0080
    "\xC3\xA9",          // é
    "\xDF\xBF",          // U+07FF
    "\xE0\xA0\x80",      // U+0800
    "\xE2\x82\xAC",      // €
    "\xED\x9F\xBF",      // U+D7FF, just below the surrogates
    "\xEE\x80\x80",      // U+E000, just above them
    "\xEF\xBF\xBF",      // U+FFFF
    "\xF0\x90\x80\x80",  // U+10000
    "\xF0\x9D\x84\x9E",  // 𝄞
    "\xF4\x8F\xBF\xBF",  // U+10FFFF
};

// Feeds `pieces` one after another, then flushes; compares each result with `frames` (the flush
// result last).
struct Case {
    const char* name;
    std::vector<std::string> pieces;
    // Must be one entry longer than `pieces`, because of the flush. A chunk that yields nothing
    // still needs its "" here.
    std::vector<std::string> frames;
};

void expectFrames(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new framer for each row, so that bytes held at the end of one row cannot show up in
        // the next.
        Utf8Framer framer;
        std::vector<std::string> got;
        for (const std::string& piece : c.pieces) got.push_back(framer.frame(piece));
        got.push_back(framer.flush());
        EXPECT_EQ(got, c.frames);
    }
}

TEST(Utf8Framer, CharacterCutAtEveryPositionIsHeldBackAndSentWhole) {
    for (const std::string& ch : kCharacters) {
        // Starts at 1 and stops before the full size, so both parts are non-empty and one-byte
        // characters are passed over. For E2 82 AC cut after 1, the first call returns "x" and the
        // second the whole character and "y".
        for (std::size_t cut = 1; cut < ch.size(); ++cut) {
            SCOPED_TRACE(testing::PrintToString(ch) + " cut after " + std::to_string(cut));
            Utf8Framer framer;
            EXPECT_EQ(framer.frame("x" + ch.substr(0, cut)), "x");
            EXPECT_EQ(framer.frame(ch.substr(cut) + "y"), ch + "y");
            EXPECT_EQ(framer.flush(), "");
        }
    }
}

TEST(Utf8Framer, ValidTextSplitAnywhereComesOutWholeCharactersInOrder) {
    std::string text;
    std::vector<std::size_t> boundaries = {0};
    for (const std::string& ch : kCharacters) {
        text += ch;
        boundaries.push_back(text.size());
    }
    // What may have been sent once `end` bytes went in: up to the last character boundary.
    auto sentUpTo = [&](std::size_t end) {
        // The boundaries ascend, so the last one not beyond `end` wins. They begin 0, 1, 2, 4: for
        // `end` 3 the result is 2, as the first byte of U+0080 has gone in but must be held. The
        // leading 0 covers an `end` of 0.
        std::size_t sent = 0;
        for (std::size_t b : boundaries) {
            if (b <= end) sent = b;
        }
        return sent;
    };
    // Both ends are included and j may equal i, so empty first, middle and last pieces occur too.
    // The text has 35 bytes, which makes 666 pairs.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        for (std::size_t j = i; j <= text.size(); ++j) {
            SCOPED_TRACE("split at " + std::to_string(i) + " and " + std::to_string(j));
            Utf8Framer framer;
            EXPECT_EQ(framer.frame(text.substr(0, i)), text.substr(0, sentUpTo(i)));
            // The middle piece releases only the characters it completes. If both cuts fall inside
            // the same character, that is nothing.
            EXPECT_EQ(framer.frame(text.substr(i, j - i)),
                      text.substr(sentUpTo(i), sentUpTo(j) - sentUpTo(i)));
            EXPECT_EQ(framer.frame(text.substr(j)), text.substr(sentUpTo(j)));
            EXPECT_EQ(framer.flush(), "");
        }
    }
}

TEST(Utf8Framer, AsciiAndControlBytesPassUnchanged) {
    std::string all;
    // Starts at NUL, which is why the string is built by push_back.
    for (int b = 0; b < 0x80; ++b) all.push_back(static_cast<char>(b));
    expectFrames({
        {"every ASCII byte", {all}, {all, ""}},
        {"console lines", {"Router#\r\n", "ok\r\n"}, {"Router#\r\n", "ok\r\n", ""}},
        {"empty chunk", {""}, {"", ""}},
    });
}

// One replacement covers the longest run that could still begin a valid character, or a single
// byte if there is none. E2 82 z gives one, but E0 80 80 gives three: E0 needs A0 to BF next, so
// it fails alone and both 80s are strays. A start that is already invalid is not held at the end
// of a chunk, so the flush adds nothing.
TEST(Utf8Framer, InvalidBytesBecomeOneReplacementPerMaximalSubpart) {
    // Only x, y and z directly follow a hex escape in these literals: a letter from a to f would
    // be read as another digit of it.
    expectFrames({
        {"stray continuation", {"x\x80y"}, {"x" + kR + "y", ""}},
        {"two stray continuations", {"\xBF\xBF"}, {kR + kR, ""}},
        {"overlong two-byte C0", {"\xC0\x80"}, {kR + kR, ""}},
        {"overlong two-byte C1", {"\xC1\xBF"}, {kR + kR, ""}},
        {"overlong three-byte", {"\xE0\x80\x80"}, {kR + kR + kR, ""}},
        {"overlong three-byte, highest", {"\xE0\x9F\xBF"}, {kR + kR + kR, ""}},
        {"overlong four-byte", {"\xF0\x8F\xBF\xBF"}, {kR + kR + kR + kR, ""}},
        {"surrogate low edge", {"\xED\xA0\x80"}, {kR + kR + kR, ""}},
        {"surrogate high edge", {"\xED\xBF\xBF"}, {kR + kR + kR, ""}},
        {"above U+10FFFF", {"\xF4\x90\x80\x80"}, {kR + kR + kR + kR, ""}},
        {"F5 lead", {"\xF5\x80\x80\x80"}, {kR + kR + kR + kR, ""}},
        {"F8, FE, FF", {"\xF8\xFE\xFF"}, {kR + kR + kR, ""}},
        {"truncated three-byte then ASCII", {"\xE2\x82z"}, {kR + "z", ""}},
        {"truncated four-byte then ASCII", {"\xF0\x9D\x84z"}, {kR + "z", ""}},
        {"lead then a whole character", {"\xE2\xE2\x82\xAC"}, {kR + "\xE2\x82\xAC", ""}},
        {"two leads", {"\xC3\xC3\xA9"}, {kR + "\xC3\xA9", ""}},
        {"Unicode's mixed example",
         {"w\xF1\x80\x80\xE1\x80\xC2x\x80y\x80\xBFz"},
         {"w" + kR + kR + kR + "x" + kR + "y" + kR + kR + "z", ""}},
        {"invalid start at the end is not held", {"a\xE0\x80"}, {"a" + kR + kR, ""}},
        {"surrogate start at the end is not held", {"a\xED\xA0"}, {"a" + kR + kR, ""}},
        {"too-high start at the end is not held", {"\xF4\x90"}, {kR + kR, ""}},
        {"C0 at the end is not held", {"a\xC0"}, {"a" + kR, ""}},
    });
}

// ASCII is passed over several bytes at a time: a character, a byte to replace or a cut
// character at any place among long ASCII runs is still found. Each kind is also sent cut after
// its first byte, which the framer holds back when it may start a character.
TEST(Utf8Framer, NonAsciiAmongLongAsciiRunsIsFoundAtEveryOffset) {
    const struct {
        const char* name;
        std::string bytes;
        std::string shown;
        // Output when the chunk ends after the first byte. E2 and C3 may start a character, so
        // they are held and nothing is shown yet; 80 cannot, so it is replaced at once.
        std::string shownBeforeCut, shownAfterCut;
    } kinds[] = {
        {"a character", "\xE2\x82\xAC", "\xE2\x82\xAC", "", "\xE2\x82\xAC"},
        {"a stray continuation", "\x80", kR, kR, ""},
        {"a lead not continued", "\xC3", kR, "", kR},
    };
    for (const auto& kind : kinds) {
        for (std::size_t before = 0; before < 20; ++before) {
            SCOPED_TRACE(std::string(kind.name) + " after " + std::to_string(before) + " bytes");
            const std::string head(before, 'a');
            const std::string tail(20 - before, 'z');  // never empty
            Utf8Framer framer;
            // Must leave nothing held, since the next two calls use the same framer. The z after
            // the bytes sees to that: a C3 at the very end would be held, not replaced.
            EXPECT_EQ(framer.frame(head + kind.bytes + tail), head + kind.shown + tail);
            EXPECT_EQ(framer.frame(head + kind.bytes.substr(0, 1)), head + kind.shownBeforeCut);
            EXPECT_EQ(framer.frame(kind.bytes.substr(1) + tail), kind.shownAfterCut + tail);
        }
    }
}

// Held bytes are judged together with the next chunk and give the same count as if they had come
// in one piece: E2 82 then b is one replacement, E0 then 80 is two. An empty chunk leaves them
// held.
TEST(Utf8Framer, HeldBytesNotContinuedBecomeReplacement) {
    expectFrames({
        {"held tail then ASCII", {"a\xE2\x82", "bc"}, {"a", kR + "bc", ""}},
        {"held lead then a new character", {"\xE2", "\xC3\xA9"}, {"", kR + "\xC3\xA9", ""}},
        {"held lead then a byte out of its range", {"\xE0", "\x80"}, {"", kR + kR, ""}},
        {"held across an empty chunk", {"\xE2", "", "\x82\xAC"}, {"", "", "\xE2\x82\xAC", ""}},
        {"held over two chunks",
         {"\xF0", "\x9D", "\x84", "\x9E"},
         {"", "", "", "\xF0\x9D\x84\x9E", ""}},
        {"held at the end", {"ok\xF0\x9D\x84"}, {"ok", kR}},
        {"held lead at the end", {"\xC3"}, {"", kR}},
    });
}

TEST(Utf8Framer, FlushEmptiesTheFramer) {
    Utf8Framer framer;
    EXPECT_EQ(framer.frame("\xE2\x82"), "");
    EXPECT_EQ(framer.flush(), kR);
    EXPECT_EQ(framer.flush(), "");
    // AC would have completed E2 82 AC. After the flush it is a stray continuation byte.
    EXPECT_EQ(framer.frame("\xAC"), kR);
}

}  // namespace
}  // namespace velmo
