// The version record: the build's version description, carried as JSON text and read once at start.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velmo {

struct VersionNumbers {
    std::uint16_t major = 0, minor = 0, patch = 0, build = 0;
};

struct VersionRecord {
    struct Fixed {
        VersionNumbers fileVersion;
        VersionNumbers productVersion;
        // Hexadecimal texts, kept as written; their values matter only to the version resource.
        std::string fileFlagsMask, fileFlags, fileOS, fileType, fileSubType;
    } fixed;
    struct Strings {
        std::string comments, companyName, fileDescription, fileVersion, internalName,
            legalCopyright, legalTrademarks, originalFilename, privateBuild, productName,
            productVersion, specialBuild;
    } strings;
    struct Translation {
        std::uint16_t langId = 0;
        std::uint16_t charsetId = 0;
    } translation;
};

// The JSON text of this build, generated from version/version.json.
extern const std::string_view kVersionJson;

// Reads a version record from JSON text. Never fails: fields that cannot be read stay empty or
// zero, so a malformed text still gives a record. LangID and CharsetID may be numbers or quoted hex
// texts.
VersionRecord parseVersionRecord(std::string_view json);

// The process-wide record of this build, parsed on first use (before main, see version_record.cpp).
const VersionRecord& versionRecord();

}  // namespace velmo
