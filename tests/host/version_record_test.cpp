#include "host/version_record.h"

#include <gtest/gtest.h>

namespace velmo {
namespace {

TEST(VersionRecord, TheBuildsRecordIsReadAtStartup) {
    const VersionRecord& r = versionRecord();
    EXPECT_EQ(r.strings.productVersion, "v1.0.7.65-70cccfc");
    EXPECT_EQ(r.strings.fileVersion, "v1.0.7.65-70cccfc");
    EXPECT_EQ(r.strings.productName, "VelmoWebSrv");
    EXPECT_EQ(r.strings.originalFilename, "VelmoWebSrv");
    EXPECT_EQ(r.strings.comments, "Specific App for VELMO Web Service.");
    EXPECT_EQ(r.strings.internalName, "");
    const VersionNumbers& v = r.fixed.fileVersion;
    EXPECT_EQ((std::array{v.major, v.minor, v.patch, v.build}),
              (std::array<std::uint16_t, 4>{1, 0, 7, 65}));
    EXPECT_EQ(r.fixed.fileFlagsMask, "3f");
    EXPECT_EQ(r.fixed.fileFlags, "");
    EXPECT_EQ(r.fixed.fileOS, "040004");
    EXPECT_EQ(r.translation.langId, 1033);
    EXPECT_EQ(r.translation.charsetId, 1200);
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
