// The users file: one "name:hash" line per user (hash as password_hash.h stores it), blank lines
// and lines starting with "#" ignored. A name is not empty and holds no ":" and no control
// character. Paths are UTF-8 text.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace velmo {

// User name -> stored hash.
using UserHashes = std::map<std::string, std::string, std::less<>>;

struct UsersFileError {
    std::string message;  // one line, e.g. "line 3: no ':' between name and hash"
};

bool validUserName(std::string_view name);

// The users of `text`, or the first malformed line: its number (from 1) and what is wrong (a bad
// name, a hash that is not well formed, a name listed twice). A final "\r" on a line is ignored.
std::variant<UserHashes, UsersFileError> parseUsersFile(std::string_view text);

// `text` with the line of `name` replaced by "name:hash", or with that line appended when there
// is none. Every other line, comments included, stays as it is. `name` must be valid.
std::string withUserLine(std::string_view text, std::string_view name, std::string_view hash);

// The whole text of the file at `path`. A file that does not exist reads as the empty text when
// `missingIsEmpty`, else it is an error. An error names the path and the system's reason.
std::variant<std::string, UsersFileError> readUsersFileText(const std::string& path,
                                                            bool missingIsEmpty);

// The users of the file at `path`; a file that is missing, unreadable or malformed is an error
// naming the path (and the line).
std::variant<UserHashes, UsersFileError> loadUsersFile(const std::string& path);

// Replaces the file at `path` by `text` at once: written to a temporary file beside it, then
// renamed over it, so a reader sees the old file or the new one, never a part. On POSIX the file
// is readable and writable by its owner only (0600). Returns an error naming the path, or nullopt.
std::optional<UsersFileError> writeUsersFile(const std::string& path, std::string_view text);

}  // namespace velmo
