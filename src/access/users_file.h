// The users file: one "name:hash" or "name:hash:roles" line per user (hash as password_hash.h
// stores it, roles as common/roles.h writes them; a user without roles is an operator), blank
// lines and lines starting with "#" (after blanks) ignored. A name holds no ":" and no control
// character, and is not one the file would read back as such a line: not empty or only blanks,
// and no "#" first after blanks. Paths are UTF-8 text.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/roles.h"

namespace velmo {

// What the file says of one user.
struct UserEntry {
    std::string hash;
    Roles roles = Roles::byDefault();
    bool operator==(const UserEntry&) const = default;
};
// User name -> what the file says of them.
using Users = std::map<std::string, UserEntry, std::less<>>;

struct UsersFileError {
    std::string message;  // one line, e.g. "line 3: no ':' between name and hash"
};

bool validUserName(std::string_view name);

// The users of `text`, or the first malformed line: its number (from 1) and what is wrong (a bad
// name, a hash that is not well formed, an unknown role, a name listed twice). A final "\r" on a
// line is ignored.
std::variant<Users, UsersFileError> parseUsersFile(std::string_view text);

// `text` with the line of `name` replaced by the user's line ("name:hash" for an operator only,
// else "name:hash:roles"), or with that line appended when there is none. Every other line,
// comments included, stays as it is. `name` must be valid and `user.roles` not empty.
std::string withUserLine(std::string_view text, std::string_view name, const UserEntry& user);

// The whole text of the file at `path`. A file that does not exist reads as the empty text when
// `missingIsEmpty`, else it is an error. An error names the path and the system's reason.
std::variant<std::string, UsersFileError> readUsersFileText(const std::string& path,
                                                            bool missingIsEmpty);

// The users of the file at `path`; a file that is missing, unreadable or malformed is an error
// naming the path (and the line). So is, on POSIX, a file that its group or others may read or
// write (any of the bits 0077), as ssh refuses such a private key: the hashes are open to
// guessing at leisure, the file to a user of one's own. Windows files are not checked.
std::variant<Users, UsersFileError> loadUsersFile(const std::string& path);

// Replaces the file at `path` by `text` at once: written to a temporary file beside it, then
// renamed over it, so a reader sees the old file or the new one, never a part. On POSIX the file
// is readable and writable by its owner only (0600). A symbolic link at `path` is refused (see
// usersFileLinkError), as the rename would put a file in the link's place and leave the file it
// names as it was. Returns an error naming the path, or nullopt.
std::optional<UsersFileError> writeUsersFile(const std::string& path, std::string_view text);

// The error writeUsersFile gives when `path` is a symbolic link, for a caller to refuse before it
// asks for anything; nullopt when it is not a link (or does not exist).
std::optional<UsersFileError> usersFileLinkError(const std::string& path);

}  // namespace velmo
