/*
 * Turns the text of a users file into a checked map of users, and edits that text to set one user.
 * Loading reads the raw text, checks the file's permissions, then parses; the first bad line
 * becomes the error, and the path is put in front of it at the end. Editing works on the raw text
 * instead of the parsed map, so comments and line endings survive a rewrite. Both split lines with
 * the same helper and skip the same lines, so they agree on which line belongs to whom. Nothing is
 * kept between calls.
 */
#include "access/users_file.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "access/password_hash.h"
#include "access/private_file.h"
#include "common/ascii.h"
#include "common/file_permissions.h"

namespace velmo {
namespace {

namespace fs = std::filesystem;

// A line that holds no user: only blanks, or a comment.
bool holdsNoUser(std::string_view line) {
    const std::size_t first = line.find_first_not_of(" \t");
    return first == std::string_view::npos || line[first] == '#';
}

// Calls `visit(line, ending)` for each line of `text`: the line without its "\n" or "\r\n", and
// that ending (empty on a last line that has none).
template <typename Visit>
void forEachLine(std::string_view text, Visit visit) {
    // Line and ending together give back the text exactly: "a\r\nb" yields ("a", "\r\n") and then
    // ("b", ""). A final newline starts no further line, and an empty text has no visits.
    while (!text.empty()) {
        const std::size_t newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
        std::size_t endingLength = newline == std::string_view::npos ? 0 : 1;
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
            ++endingLength;
        }
        visit(line, std::string_view(line.data() + line.size(), endingLength));
    }
}

fs::path pathFromUtf8(const std::string& text) {
    // Going through u8string makes the path constructor read the bytes as UTF-8; from a plain
    // string, Windows would use its narrow code page.
    return fs::path(std::u8string(text.begin(), text.end()));
}

UsersFileError fileError(const std::string& path, std::string_view reason) {
    return {"users file " + path + ": " + std::string(reason)};
}

}  // namespace

bool validUserName(std::string_view name) {
    return !holdsNoUser(name) && name.find(':') == std::string_view::npos &&
           std::none_of(name.begin(), name.end(), isAsciiControl);
}

std::variant<Users, UsersFileError> parseUsersFile(std::string_view text) {
    Users users;
    std::optional<UsersFileError> error;
    int number = 0;
    forEachLine(text, [&](std::string_view line, std::string_view) {
        ++number;
        // The visitor cannot stop the loop, so once an error is set the remaining lines are passed
        // over and the first error is the one reported.
        if (error || holdsNoUser(line)) return;
        const auto fail = [&](const std::string& what) {
            error = UsersFileError{"line " + std::to_string(number) + ": " + what};
        };
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) return fail("no ':' between name and hash");
        const std::string_view name = line.substr(0, colon);
        const std::string_view rest = line.substr(colon + 1);
        const std::size_t rolesColon = rest.find(':');
        const std::string_view hash = rest.substr(0, rolesColon);
        // Starts with the default roles, which stay when the line has no second colon. In
        // "ann:HASH:x", `rest` is "HASH:x" and is cut at its first colon into the hash and the
        // roles text "x".
        UserEntry user{std::string(hash)};
        if (!validUserName(name))
            return fail("the user name is empty or holds a control character");
        if (!wellFormedHash(hash)) {
            return fail("the hash of user " + std::string(name) +
                        " is not pbkdf2-sha256$ITERATIONS$SALT$HASH");
        }
        if (rolesColon != std::string_view::npos) {
            auto roles = parseRoles(rest.substr(rolesColon + 1));
            if (const auto* unknown = std::get_if<UnknownRole>(&roles)) {
                return fail("user " + std::string(name) + " has an unknown role \"" +
                            unknown->name + "\" (known: " + std::string(knownRoleNames()) + ")");
            }
            user.roles = std::get<Roles>(roles);
        }
        // emplace leaves an existing entry alone and returns false, which is how a repeated name
        // shows.
        if (!users.emplace(name, std::move(user)).second) {
            return fail("user " + std::string(name) + " is listed twice");
        }
    });
    if (error) return *error;
    return users;
}

std::string withUserLine(std::string_view text, std::string_view name, const UserEntry& user) {
    std::string userLine = std::string(name) + ':' + user.hash;
    if (user.roles != Roles::byDefault()) userLine += ':' + rolesText(user.roles);
    std::string out;
    out.reserve(text.size() + userLine.size() + 1);
    bool replaced = false;
    forEachLine(text, [&](std::string_view line, std::string_view ending) {
        // The whole text before the first colon must equal the name, so "ann" does not match
        // "anna:HASH". The line's own ending is added after it, so a replaced line keeps its
        // "\r\n".
        const bool isUsersLine = !holdsNoUser(line) && line.substr(0, line.find(':')) == name;
        out += isUsersLine ? std::string_view(userLine) : line;
        out += ending;
        replaced = replaced || isUsersLine;
    });
    if (!replaced) {
        // Without this the new line would run on from a last line that has no newline: "a:H1" plus
        // user b becomes "a:H1\nb:H2\n".
        if (!out.empty() && !out.ends_with('\n')) out += '\n';
        out += userLine;
        out += '\n';
    }
    return out;
}

std::variant<std::string, UsersFileError> readUsersFileText(const std::string& path,
                                                            bool missingIsEmpty) {
    const fs::path file = pathFromUtf8(path);
    std::error_code ec;
    const fs::file_status status = fs::status(file, ec);
    // Tested before `ec`, which may also be set for a missing file and would hide the
    // missingIsEmpty case. status follows links, so a link to nothing counts as missing too.
    if (status.type() == fs::file_type::not_found) {
        if (missingIsEmpty) return std::string();
        return fileError(path, "no such file");
    }
    if (ec) return fileError(path, lowerFirst(ec.message()));
    if (fs::is_directory(status)) return fileError(path, "is a folder, not a file");

    // Binary mode keeps "\r\n" as it is on Windows, so an edited text can be written back with its
    // endings unchanged.
    std::ifstream in(file, std::ios::binary);
    if (!in) return fileError(path, lowerFirst(std::generic_category().message(errno)));
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return fileError(path, "could not be read");
    return std::move(text).str();
}

std::variant<Users, UsersFileError> loadUsersFile(const std::string& path) {
    auto text = readUsersFileText(path, false);
    if (auto* error = std::get_if<UsersFileError>(&text)) return std::move(*error);
    // Checked after reading, so a missing file is reported as such. When permissionBits gives no
    // value, the check is skipped.
    if (const auto bits = permissionBits(path); bits && (*bits & kGroupOrOthersAnyAccess) != 0) {
        return fileError(path,
                         "permissions " + permissionText(*bits) +
                             " are too open: users other than its owner may read or change the "
                             "password hashes; fix with chmod 600 " +
                             path);
    }
    auto users = parseUsersFile(std::get<std::string>(text));
    if (auto* error = std::get_if<UsersFileError>(&users)) return fileError(path, error->message);
    return users;
}

std::optional<UsersFileError> usersFileLinkError(const std::string& path) {
    std::error_code ec;
    // symlink_status looks at the link itself, where status would follow it. A failed lookup does
    // not report a link, so `ec` is not examined here.
    if (!fs::is_symlink(fs::symlink_status(pathFromUtf8(path), ec))) return std::nullopt;
    return fileError(path,
                     "is a symbolic link: writing would replace the link, not the file it "
                     "points to; name that file in VELMO_USERS_FILE");
}

std::optional<UsersFileError> writeUsersFile(const std::string& path, std::string_view text) {
    if (auto error = usersFileLinkError(path)) return error;
    if (auto reason = replaceFilePrivately(path, text)) return fileError(path, lowerFirst(*reason));
    return std::nullopt;
}

}  // namespace velmo
