#include "files/embedded_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "files/embedded_source.h"
#include "files/static_files.h"

namespace velmo {
namespace {

std::string_view fileData(std::string_view name) {
    for (const EmbeddedFile& file : embeddedFiles()) {
        if (file.name == name) return file.data;
    }
    ADD_FAILURE() << "no embedded file " << name;
    return {};
}

std::uint32_t bigEndian32(std::string_view data, std::size_t offset) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        value = value << 8 | static_cast<std::uint8_t>(data[offset + i]);
    }
    return value;
}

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
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
    }
    return ~crc;
}

// embed/ in the source tree, as the build read it.
std::map<std::string, std::string> sourceFolder() {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(VELMO_EMBED_DIR)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        files["embed/" + entry.path().filename().string()] = {std::istreambuf_iterator<char>(in),
                                                              {}};
    }
    return files;
}

TEST(EmbeddedFiles, EveryFileOfTheEmbedFolderByteForByteAndNothingElse) {
    const std::map<std::string, std::string> folder = sourceFolder();
    std::vector<std::string> folderNames;
    for (const auto& [name, data] : folder) folderNames.push_back(name);
    std::vector<std::string> carriedNames;
    for (const EmbeddedFile& file : embeddedFiles()) carriedNames.emplace_back(file.name);
    ASSERT_FALSE(folderNames.empty());
    // Sorted by name, each name once: the look-ups rely on it.
    EXPECT_EQ(carriedNames, folderNames);

    // Compared whole: a byte lost or changed in the generated arrays (a NUL, a high byte, the
    // end of a file) fails here.
    for (const EmbeddedFile& file : embeddedFiles()) {
        SCOPED_TRACE(file.name);
        const auto found = folder.find(std::string(file.name));
        if (found == folder.end()) continue;
        EXPECT_EQ(file.data.size(), found->second.size());
        EXPECT_TRUE(file.data == found->second) << "the bytes differ";
    }
}

TEST(EmbeddedFiles, ServedWithTheTypeOfTheirKind) {
    // What a browser is told for each kind of file the folder holds; a file of another kind
    // fails here until its type is decided.
    const std::pair<std::string_view, std::string_view> kinds[] = {
        {".css", "text/css; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".png", "image/png"},
        {".ico", "image/x-icon"},
        // Editors' backups: no type by name, sniffed as the plain text they are.
        {"~", "text/plain; charset=utf-8"},
    };
    const EmbeddedSource source;
    for (const EmbeddedFile& file : embeddedFiles()) {
        SCOPED_TRACE(file.name);
        const auto kind = std::find_if(std::begin(kinds), std::end(kinds),
                                       [&](const auto& k) { return file.name.ends_with(k.first); });
        ASSERT_NE(kind, std::end(kinds)) << "a file of a kind without a decided type";
        StaticRequest request;
        request.path = "/" + std::string(file.name);
        const StaticResponse response = planStaticResponse(source, request);
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.contentLength, file.data.size());
        EXPECT_EQ(response.header("Content-Type").value_or("<none>"), kind->second);
    }
}

TEST(EmbeddedFiles, LogoIsA5814By1700RgbaPngWithValidChunks) {
    const std::string_view png = fileData("embed/VelmoLogo.png");
    ASSERT_GE(png.size(), 8u);
    EXPECT_EQ(png.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));

    std::vector<std::string_view> kinds;
    std::size_t offset = 8;
    while (offset + 12 <= png.size()) {
        const std::uint32_t length = bigEndian32(png, offset);
        ASSERT_LE(offset + 12 + length, png.size()) << "chunk at " << offset;
        const std::string_view kindAndData = png.substr(offset + 4, 4 + length);
        kinds.push_back(kindAndData.substr(0, 4));
        EXPECT_EQ(bigEndian32(png, offset + 8 + length), crc32(kindAndData))
            << "CRC of " << kinds.back() << " at " << offset;
        if (kinds.back() == "IHDR") {
            ASSERT_EQ(length, 13u);
            EXPECT_EQ(bigEndian32(png, offset + 8), 5814u);   // width
            EXPECT_EQ(bigEndian32(png, offset + 12), 1700u);  // height
            EXPECT_EQ(png.substr(offset + 16, 5), std::string_view("\x08\x06\x00\x00\x00", 5))
                << "bit depth 8, RGBA, deflate, standard filters, not interlaced";
        }
        offset += 12 + length;
    }
    EXPECT_EQ(offset, png.size()) << "bytes after the last chunk";
    ASSERT_FALSE(kinds.empty());
    EXPECT_EQ(kinds.front(), "IHDR");
    EXPECT_EQ(kinds.back(), "IEND");
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), "IDAT"), kinds.end());
}

TEST(EmbeddedFiles, IconIsOne48By48TrueColourBitmapWithMask) {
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
        EXPECT_TRUE(text.ends_with('\n'));
    }
}

}  // namespace
}  // namespace velmo
