// Who else may use a file or folder, for the settings that must name something private: the
// users file (password hashes) and the folder of session records. POSIX files carry permission
// bits; Windows files carry ACLs, which these checks leave to the installer's folders.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

namespace velmo {

// The permission bits of the file or folder at `path` (UTF-8, links followed), sticky, set-id
// and all: 01777, 0644. nullopt on Windows, whose access rules these bits do not describe, and
// when the path cannot be examined (the caller's own open then says why).
std::optional<unsigned> permissionBits(const std::string& path);

// Bits that let the owner's group or anyone else read, write or search.
inline constexpr unsigned kGroupOrOthersAnyAccess = 0077;
inline constexpr unsigned kGroupOrOthersWrite = 0022;

// The bits as chmod takes them and ls -l readers know them: four octal digits, "0644", "1777".
inline std::string permissionText(unsigned bits) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", bits & 07777);
    return text;
}

}  // namespace velmo
