/*
 * Turns JSON text into a VersionRecord through small readers that each take a parent object, a key
 * and an output field. A reader that finds no usable value leaves its output untouched, so the
 * defaults of the record stand in for whatever is missing. The parsed record is then kept in one
 * static object that callers share by reference.
 */
#include "host/version_record.h"

#include <boost/json.hpp>
#include <charconv>

namespace velmo {
namespace json = boost::json;

namespace {

// Gives null both for an absent key and for a value that is not an object, so callers need a
// single test. The pointer refers into the parent's JSON tree and lives no longer than it.
const json::object* objectAt(const json::object& parent, std::string_view key) {
    const json::value* v = parent.if_contains(key);
    return v ? v->if_object() : nullptr;
}

void readText(const json::object& parent, std::string_view key, std::string& out) {
    if (const json::value* v = parent.if_contains(key); v && v->is_string()) {
        out = std::string(v->get_string());
    }
}

// A 16-bit number written either as a JSON number (decimal) or as a quoted hexadecimal text.
void readNumber16(const json::object& parent, std::string_view key, std::uint16_t& out) {
    const json::value* v = parent.if_contains(key);
    if (v == nullptr) return;
    if (v->is_int64()) {
        out = static_cast<std::uint16_t>(v->get_int64());
    } else if (v->is_uint64()) {
        out = static_cast<std::uint16_t>(v->get_uint64());
    } else if (v->is_double()) {
        // Converting a double outside 0..65535 (or NaN) is undefined; such a value is unreadable.
        const double d = v->get_double();
        // The fraction is cut off: 7.9 is stored as 7. NaN fails both comparisons and leaves the
        // field as it was.
        if (d >= 0 && d < 65536) out = static_cast<std::uint16_t>(d);
    } else if (v->is_string()) {
        const json::string& s = v->get_string();
        unsigned value = 0;
        // Quoted digits are base 16, so "10" gives 16 while the bare number 10 gives 10. The whole
        // text must be consumed: "0x10" stops at the x and changes nothing, as does an empty text.
        auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, 16);
        if (ec == std::errc() && end == s.data() + s.size())
            out = static_cast<std::uint16_t>(value);
    }
}

// Each part is read on its own: {"Major": 2, "Minor": "x"} sets major to 2 and leaves the other
// three at zero.
void readVersion(const json::object& parent, std::string_view key, VersionNumbers& out) {
    const json::object* o = objectAt(parent, key);
    if (o == nullptr) return;
    readNumber16(*o, "Major", out.major);
    readNumber16(*o, "Minor", out.minor);
    readNumber16(*o, "Patch", out.patch);
    readNumber16(*o, "Build", out.build);
}

}  // namespace

VersionRecord parseVersionRecord(std::string_view text) {
    VersionRecord record;
    boost::system::error_code ec;
    // With an error code passed in, malformed text sets ec instead of throwing. The tree must stay
    // alive until the last read below, since the object pointers refer into it; the record holds
    // its own copies of the texts.
    const json::value root = json::parse(text, ec);
    const json::object* top = ec ? nullptr : root.if_object();
    if (top == nullptr) return record;

    if (const json::object* fixed = objectAt(*top, "FixedFileInfo")) {
        readVersion(*fixed, "FileVersion", record.fixed.fileVersion);
        readVersion(*fixed, "ProductVersion", record.fixed.productVersion);
        readText(*fixed, "FileFlagsMask", record.fixed.fileFlagsMask);
        readText(*fixed, "FileFlags", record.fixed.fileFlags);
        readText(*fixed, "FileOS", record.fixed.fileOS);
        readText(*fixed, "FileType", record.fixed.fileType);
        readText(*fixed, "FileSubType", record.fixed.fileSubType);
    }
    if (const json::object* s = objectAt(*top, "StringFileInfo")) {
        VersionRecord::Strings& out = record.strings;
        readText(*s, "Comments", out.comments);
        readText(*s, "CompanyName", out.companyName);
        readText(*s, "FileDescription", out.fileDescription);
        readText(*s, "FileVersion", out.fileVersion);
        readText(*s, "InternalName", out.internalName);
        readText(*s, "LegalCopyright", out.legalCopyright);
        readText(*s, "LegalTrademarks", out.legalTrademarks);
        readText(*s, "OriginalFilename", out.originalFilename);
        readText(*s, "PrivateBuild", out.privateBuild);
        readText(*s, "ProductName", out.productName);
        readText(*s, "ProductVersion", out.productVersion);
        readText(*s, "SpecialBuild", out.specialBuild);
    }
    if (const json::object* var = objectAt(*top, "VarFileInfo")) {
        // For example, a LangID of "0409" is stored as 1033.
        if (const json::object* t = objectAt(*var, "Translation")) {
            readNumber16(*t, "LangID", record.translation.langId);
            readNumber16(*t, "CharsetID", record.translation.charsetId);
        }
    }
    return record;
}

const VersionRecord& versionRecord() {
    // A function-local static is initialised once, even if several threads make the first call
    // together. kVersionJson must already hold its text by then.
    static const VersionRecord record = parseVersionRecord(kVersionJson);
    return record;
}

namespace {
// The record is read at start-up, before main, so every task finds it complete.
[[maybe_unused]] const VersionRecord& kParsedAtStartup = versionRecord();
}  // namespace

}  // namespace velmo
