/*
 * Pins down the files built into the executable, so that an accidental change to one of them fails
 * a test. The names and sizes are compared first; then each format is taken apart by small readers
 * written here: PNG chunks with their CRCs, the fields of the icon, the rules of the style sheets
 * and the text of the scripts. The tests fetch their bytes through fileData. The "~" variants are
 * checked by editing the main file in memory and comparing the result with the variant byte for
 * byte.
 */
#include "files/embedded_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmo {
namespace {

using ::testing::ElementsAreArray;

// An unknown name records a failure and yields an empty view, so the calling test carries on and
// must cope with no data.
std::string_view fileData(std::string_view name) {
    for (const EmbeddedFile& file : embeddedFiles()) {
        if (file.name == name) return file.data;
    }
    ADD_FAILURE() << "no embedded file " << name;
    return {};
}

// Reads the most significant byte first, as PNG stores its numbers: 00 00 16 B6 gives 0x16B6 =
// 5814. The caller must make sure that four bytes follow offset.
std::uint32_t bigEndian32(std::string_view data, std::size_t offset) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        // Without the cast, a byte from 0x80 up could be a negative char and set all the higher
        // bits of value.
        value = value << 8 | static_cast<std::uint8_t>(data[offset + i]);
    }
    return value;
}

// Takes the last byte first, since ICO and bitmap fields store the least significant byte first:
// A8 1C 00 00 gives 0x1CA8 = 7336. The size may be 1 to 4, as the result has 32 bits.
std::uint32_t littleEndian(std::string_view data, std::size_t offset, std::size_t size) {
    std::uint32_t value = 0;
    for (std::size_t i = size; i-- > 0;) {
        value = value << 8 | static_cast<std::uint8_t>(data[offset + i]);
    }
    return value;
}

// The CRC-32 of PNG chunks (ISO 3309), bit by bit.
std::uint32_t crc32(std::string_view data) {
    std::uint32_t crc = 0xFFFFFFFF;
    for (char c : data) {
        crc ^= static_cast<std::uint8_t>(c);
        // 0 - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial
        // is mixed in only for a set bit, without a branch.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
    }
    return ~crc;
}

TEST(EmbeddedFiles, HoldsTheSixAssetsSortedByName) {
    std::vector<std::pair<std::string_view, std::size_t>> files;
    for (const EmbeddedFile& file : embeddedFiles())
        files.emplace_back(file.name, file.data.size());
    // The order is compared too. It is byte order: the capital V sorts before f, and
    // "frontPage.css" before the longer "frontPage.css~".
    const std::pair<std::string_view, std::size_t> expected[] = {
        {"embed/VelmoLogo.png", 278207}, {"embed/frontPage.css", 1107},
        {"embed/frontPage.css~", 1104},  {"embed/frontPage.js", 119},
        {"embed/frontPage.js~", 119},    {"embed/velmo.ico", 7358},
    };
    EXPECT_THAT(files, ElementsAreArray(expected));
}

TEST(EmbeddedFiles, LogoIsA5814By1700RgbaPngWithValidChunks) {
    const std::string_view png = fileData("embed/VelmoLogo.png");
    ASSERT_GE(png.size(), 8u);
    EXPECT_EQ(png.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));

    std::vector<std::string_view> kinds;
    std::size_t offset = 8;
    // A chunk is a length, a kind, the data and a CRC. The three fixed fields take 4 bytes each,
    // so 12 bytes are the least a chunk can have.
    while (offset + 12 <= png.size()) {
        const std::uint32_t length = bigEndian32(png, offset);
        // Must stop the test here, because the reads below trust the length taken from the file.
        ASSERT_LE(offset + 12 + length, png.size()) << "chunk at " << offset;
        // The CRC covers the kind and the data but not the length field.
        const std::string_view kindAndData = png.substr(offset + 4, 4 + length);
        kinds.push_back(kindAndData.substr(0, 4));
        EXPECT_EQ(bigEndian32(png, offset + 8 + length), crc32(kindAndData))
            << "CRC of " << kinds.back() << " at " << offset;
        if (kinds.back() == "IHDR") {
            ASSERT_EQ(length, 13u);
            EXPECT_EQ(bigEndian32(png, offset + 8), 5814u);   // width
            EXPECT_EQ(bigEndian32(png, offset + 12), 1700u);  // height
            // The explicit size 5 keeps the NUL bytes, at which a view made from the bare literal
            // would end.
            EXPECT_EQ(png.substr(offset + 16, 5), std::string_view("\x08\x06\x00\x00\x00", 5))
                << "bit depth 8, RGBA, deflate, standard filters, not interlaced";
        }
        offset += 12 + length;
    }
    EXPECT_EQ(offset, png.size()) << "bytes after the last chunk";
    // Calling front() or back() on an empty vector is undefined, so this has to be an assertion.
    ASSERT_FALSE(kinds.empty());
    EXPECT_EQ(kinds.front(), "IHDR");
    EXPECT_EQ(kinds.back(), "IEND");
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), "IDAT"), kinds.end());
}

TEST(EmbeddedFiles, IconIsOne48By48TrueColourBitmapWithMask) {
    // The directory takes 6 bytes and its entry 16, hence 22. A colour row is 48 * 3 = 144 bytes;
    // a mask row is 48 bits = 6 bytes, padded to 8 because bitmap rows fill whole groups of four.
    // Altogether 22 + 40 + 6912 + 384 = 7358.
    const std::string_view ico = fileData("embed/velmo.ico");
    // The directory, its one entry, the BITMAPINFOHEADER of the image; after that come 48 rows
    // of 144 bytes of colour and 48 rows of 8 bytes of mask, bottom row first.
    ASSERT_EQ(ico.size(), 22u + 40u + 48u * 144u + 48u * 8u);
    struct Field {
        std::string_view name;
        std::size_t offset;
        std::size_t size;
        std::uint32_t value;
    };
    // Offsets count from the start of the file, so the bitmap header's fields begin at 22, where
    // the entry says the image lies. The bitmap height is 96 because it counts the 48 colour rows
    // and the 48 mask rows together.
    const Field fields[] = {
        {"reserved", 0, 2, 0},
        {"type icon", 2, 2, 1},
        {"image count", 4, 2, 1},
        {"entry width", 6, 1, 48},
        {"entry height", 7, 1, 48},
        {"palette size", 8, 1, 0},
        {"entry planes", 10, 2, 1},
        {"entry bits per pixel", 12, 2, 24},
        {"image size", 14, 4, 7358 - 22},
        {"image offset", 18, 4, 22},
        {"header size", 22, 4, 40},
        {"bitmap width", 26, 4, 48},
        {"bitmap height, colour and mask", 30, 4, 96},
        {"bitmap planes", 34, 2, 1},
        {"bitmap bits per pixel", 36, 2, 24},
        {"compression none", 38, 4, 0},
    };
    for (const Field& field : fields) {
        EXPECT_EQ(littleEndian(ico, field.offset, field.size), field.value) << field.name;
    }
}

TEST(EmbeddedFiles, TextFilesArePlainAsciiWithLineFeeds) {
    for (std::string_view name : {"embed/frontPage.css", "embed/frontPage.css~",
                                  "embed/frontPage.js", "embed/frontPage.js~"}) {
        SCOPED_TRACE(name);
        const std::string_view text = fileData(name);
        EXPECT_TRUE(std::all_of(text.begin(), text.end(),
                                [](char c) { return c == '\n' || (c >= ' ' && c <= '~'); }));
        // Also catches an empty text, which passes the check above since all_of is true for no
        // characters.
        EXPECT_TRUE(text.ends_with('\n'));
    }
}

// One block of a style sheet. The defaulted comparison includes the order of the declarations, so
// swapping two of them makes rules differ.
struct Rule {
    std::string selector;
    std::vector<std::string> declarations;  // "name:value", the blank after the colon dropped
    bool operator==(const Rule&) const = default;
};

// Strips blanks and line feeds only, which is enough for files known to hold no tabs or carriage
// returns. Text of nothing else becomes empty.
std::string trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \n");
    if (first == std::string_view::npos) return {};
    return std::string(text.substr(first, text.find_last_not_of(" \n") - first + 1));
}

// Makes "right: 40px" and "right:40px" equal by dropping one blank after the first colon. Without
// a colon, colon + 1 wraps round to 0, and trimmed text has no blank there, so it comes back
// unchanged.
std::string normalDeclaration(std::string declaration) {
    const std::size_t colon = declaration.find(':');
    if (colon + 1 < declaration.size() && declaration[colon + 1] == ' ') {
        declaration.erase(colon + 1, 1);
    }
    return declaration;
}

// The rules of a style sheet, comments dropped.
std::vector<Rule> rulesOf(std::string_view css) {
    std::string text;
    for (std::size_t i = 0; i < css.size(); ++i) {
        if (css.substr(i, 2) == "/*") {
            // Leaves i on the closing slash; the loop's own step then moves past it.
            i = css.find("*/", i + 2) + 1;
        } else {
            text += css[i];
        }
    }
    std::vector<Rule> rules;
    for (std::size_t open = text.find('{'), start = 0; open != std::string::npos;
         open = text.find('{', start)) {
        // The first closing brace ends the rule, so this reads flat rules only, not blocks nested
        // in others such as @media.
        const std::size_t close = text.find('}', open);
        Rule rule{trimmed(text.substr(start, open - start)), {}};
        const std::string body = text.substr(open + 1, close - open - 1);
        // A declaration is taken when its semicolon is found, so the last one in a block needs a
        // semicolon too.
        for (std::size_t from = 0, semicolon;
             (semicolon = body.find(';', from)) != std::string::npos; from = semicolon + 1) {
            rule.declarations.push_back(
                normalDeclaration(trimmed(body.substr(from, semicolon - from))));
        }
        rules.push_back(std::move(rule));
        start = close + 1;
    }
    return rules;
}

// The two style sheets differ in a single value, the logo's distance from the bottom, which the
// caller passes in.
std::vector<Rule> expectedRules(std::string_view logoBottom) {
    return {
        {"*",
         {"-webkit-user-select:none", "-khtml-user-select:none", "-moz-user-select:none",
          "-o-user-select:none", "user-select:none"}},
        {"body",
         {"background-color:rgb(0,0,0)", "font-family:Calibri", "cursor:default",
          "text-align:center"}},
        {"div.table",
         {"display:inline-block", "border-spacing:20px", "font-size:20px", "color:#3c44b3",
          "margin-top:15vh"}},
        {"div.row",
         {"display:flex", "flex-direction:row", "border:2px solid transparent", "border-radius:5px",
          "align-items:center"}},
        {"div.cell",
         {"display:inline-block", "padding-left:10px", "padding-right:10px", "text-align:left"}},
        {"div.col1", {"width:60px"}},
        {"div.col2", {"width:150px"}},
        {"div.selectablerow", {"color:rgb(255,234,228)"}},
        {"div.selectablerow:hover", {"border:2px solid #c8c800", "border-radius:5px"}},
        {".VelmoLogo",
         {"width:16vw", "position:absolute", "bottom:" + std::string(logoBottom), "right:40px"}},
        {"img", {"width:100%", "height:auto"}},
    };
}

TEST(EmbeddedFiles, StyleSheetsHoldTheListPageRules) {
    EXPECT_EQ(rulesOf(fileData("embed/frontPage.css")), expectedRules("2vw"));
    EXPECT_EQ(rulesOf(fileData("embed/frontPage.css~")), expectedRules("5vw"));

    // Beyond the logo's distance, the variant differs only in the blanks after three colons.
    std::string variant(fileData("embed/frontPage.css"));
    // Two of the edits drop a blank and so does the middle one, besides changing 2vw to 5vw: three
    // characters less, which matches the sizes 1107 and 1104.
    for (const auto& [from, to] : {std::pair<std::string_view, std::string_view>{
                                       "position: absolute;", "position:absolute;"},
                                   {"bottom: 2vw;", "bottom:5vw;"},
                                   {"right: 40px;", "right:40px;"}}) {
        const std::size_t at = variant.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        variant.replace(at, from.size(), to);
    }
    EXPECT_EQ(variant, fileData("embed/frontPage.css~"));
}

TEST(EmbeddedFiles, ScriptsReloadThePageAfterTheirDelay) {
    const std::string script(fileData("embed/frontPage.js"));
    EXPECT_NE(script.find("addEventListener(\"load\""), std::string::npos);
    EXPECT_NE(script.find("setTimeout("), std::string::npos);
    EXPECT_NE(script.find("location.reload(true)"), std::string::npos);
    EXPECT_NE(script.find(", 5000)"), std::string::npos);

    // The variant is the same script waiting 3000 ms.
    std::string variant = script;
    // Four characters replace four, so both scripts have the same size. If "5000" were absent,
    // replace would throw std::out_of_range and fail the test.
    variant.replace(variant.find("5000"), 4, "3000");
    EXPECT_EQ(variant, fileData("embed/frontPage.js~"));
}

}  // namespace
}  // namespace velmo
