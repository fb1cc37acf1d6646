#include "host/version_record.h"

#include <gtest/gtest.h>

#include <string>

namespace velmo {
namespace {

std::string dotted(const VersionNumbers& v) {
    return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch) +
           "." + std::to_string(v.build);
}

// The record this executable carries describes this build: the version CMake's project() gives
// (VELMO_PROJECT_VERSION, which the package is named by too), in its numbers and in its texts,
// and every text the start line and the version resource show is there.
TEST(VersionRecord, TheBuildsRecordTellsTheBuildsVersion) {
    const VersionRecord& r = versionRecord();
    const std::string version = VELMO_PROJECT_VERSION;
    EXPECT_EQ(dotted(r.fixed.fileVersion), version);
    EXPECT_EQ(dotted(r.fixed.productVersion), version);
    // "v<numbers>", then optionally "-<commit>".
    for (const std::string& text : {r.strings.fileVersion, r.strings.productVersion}) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(text == "v" + version || text.starts_with("v" + version + "-"));
    }
    EXPECT_FALSE(r.strings.productName.empty());
    EXPECT_FALSE(r.strings.originalFilename.empty());
    EXPECT_FALSE(r.strings.fileDescription.empty());
    EXPECT_FALSE(r.strings.companyName.empty());
    EXPECT_NE(r.translation.langId, 0);
    EXPECT_NE(r.translation.charsetId, 0);
}

TEST(VersionRecord, LanguageAndCharsetAsNumbersOrQuotedHex) {
    struct Case {
        const char* translation;
        std::uint16_t lang, charset;
    };
    const Case cases[] = {
        {R"({"LangID": 1033, "CharsetID": 1200})", 1033, 1200},
        {R"({"LangID": "0409", "CharsetID": "04B0"})", 1033, 1200},
        {R"({"LangID": "0409", "CharsetID": 1200})", 1033, 1200},
        {R"({"LangID": "zz", "CharsetID": 1200})", 0, 1200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.translation);
        const std::string text =
            std::string(R"({"VarFileInfo": {"Translation": )") + c.translation + "}}";
        const VersionRecord r = parseVersionRecord(text);
        EXPECT_EQ(r.translation.langId, c.lang);
        EXPECT_EQ(r.translation.charsetId, c.charset);
    }
}

TEST(VersionRecord, MalformedTextKeepsWhatCouldBeRead) {
    // A field of the wrong type is skipped; the others are read.
    const VersionRecord r = parseVersionRecord(
        R"({"StringFileInfo": {"ProductVersion": 7, "ProductName": "VelmoWebSrv"},
            "FixedFileInfo": {"FileVersion": {"Major": "one", "Minor": 2}}})");
    EXPECT_EQ(r.strings.productVersion, "");
    EXPECT_EQ(r.strings.productName, "VelmoWebSrv");
    EXPECT_EQ(r.fixed.fileVersion.major, 0);
    EXPECT_EQ(r.fixed.fileVersion.minor, 2);

    // Text that is not JSON at all gives the empty record instead of stopping start-up.
    const VersionRecord empty = parseVersionRecord("{not json");
    EXPECT_EQ(empty.strings.productVersion, "");
    EXPECT_EQ(empty.translation.langId, 0);
}

TEST(VersionRecord, FractionalNumbersAreCutAndOutOfRangeOnesUnreadable) {
    const VersionRecord r = parseVersionRecord(
        R"({"FixedFileInfo": {"FileVersion": {"Major": 3.9, "Minor": 1e10, "Patch": -1.5,
                                              "Build": 65535.5}}})");
    EXPECT_EQ(r.fixed.fileVersion.major, 3);
    EXPECT_EQ(r.fixed.fileVersion.minor, 0);
    EXPECT_EQ(r.fixed.fileVersion.patch, 0);
    EXPECT_EQ(r.fixed.fileVersion.build, 65535);
}

}  // namespace
}  // namespace velmo
