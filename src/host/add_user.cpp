/*
 * Adds a user to the users file or replaces a listed user's entry. addUserCommand turns the
 * arguments into a name and optional roles and hands them to addUser. There the checks come first,
 * the password prompt after them and the write last, so a bad name, setting or file is refused
 * before anyone types a password. Refusals go through refuse, which writes the reason to standard
 * error and yields exit status 1.
 */
#include "host/add_user.h"

#include <cstdio>
#include <exception>
#include <string>

#include "access/password_hash.h"
#include "access/users_file.h"
#include "host/terminal_input.h"

namespace velmo {
namespace {

int refuse(std::string_view reason) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(reason.size()), reason.data());
    return 1;
}

// The new password, asked twice on a terminal; nullopt after telling why there is none.
std::optional<std::string> askPassword() {
    std::optional<std::string> password = readSecretLine("Password: ");
    if (!password || password->empty()) {
        refuse("no password given: a user needs a password that is not empty");
        return std::nullopt;
    }
    // Input that is not a terminal skips the second read, so one piped line is enough. A repeat
    // that yields nullopt differs from the password and is refused as well.
    if (inputIsTerminal() && readSecretLine("Repeat password: ") != password) {
        refuse("the passwords do not match; nothing was changed");
        return std::nullopt;
    }
    return password;
}

}  // namespace

int addUserCommand(const std::vector<std::string>& arguments, const Settings& settings) {
    // The size is tested first, which keeps arguments[2] in range. Three arguments, such as
    // --roles without a list, fit neither form and get the usage line.
    const bool withRoles = arguments.size() == 4 && arguments[2] == kRolesOption;
    if (arguments.size() != 2 && !withRoles) {
        return refuse("usage: VelmoWebSrv " + std::string(kAddUserOption) + " NAME [" +
                      std::string(kRolesOption) + " operator,auditor]");
    }
    std::optional<Roles> roles;
    if (withRoles) {
        auto parsed = parseRoles(arguments[3]);
        if (const auto* unknown = std::get_if<UnknownRole>(&parsed)) {
            return refuse("unknown role \"" + unknown->name +
                          "\" (known: " + std::string(knownRoleNames()) + "); nothing was changed");
        }
        roles = std::get<Roles>(parsed);
    }
    return addUser(arguments[1], roles, settings);
}

int addUser(std::string_view name, std::optional<Roles> roles, const Settings& settings) {
    if (!validUserName(name)) {
        return refuse(
            "a user name must not be empty or blank, must not start with '#' and must not hold "
            "':' or control characters");
    }
    if (!settings.usersFile) {
        return refuse("VELMO_USERS_FILE is not set: it names the users file to add the user to");
    }
    const std::string& path = *settings.usersFile;
    if (auto error = usersFileLinkError(path))
        return refuse(error->message + "; nothing was changed");
    auto text = readUsersFileText(path, true);
    if (auto* error = std::get_if<UsersFileError>(&text)) return refuse(error->message);
    auto users = parseUsersFile(std::get<std::string>(text));
    if (auto* error = std::get_if<UsersFileError>(&users)) {
        return refuse("users file " + path + ": " + error->message + "; nothing was changed");
    }
    const auto& listed = std::get<Users>(users);
    const auto known = listed.find(name);
    // Roles on the command line win, then those already listed, then the default: a new password
    // without --roles leaves an auditor an auditor.
    const Roles given = roles                   ? *roles
                        : known != listed.end() ? known->second.roles
                                                : Roles::byDefault();

    const std::optional<std::string> password = askPassword();
    if (!password) return 1;
    try {
        const std::string updated =
            withUserLine(std::get<std::string>(text), name, {hashPassword(*password), given});
        if (auto error = writeUsersFile(path, updated)) return refuse(error->message);
    } catch (const std::exception& e) {
        return refuse(std::string("the password could not be hashed: ") + e.what());
    }
    // The iterator points into the table parsed before the write, so it still tells whether the
    // user was listed then.
    std::printf("user %.*s %s %s\n", static_cast<int>(name.size()), name.data(),
                known != listed.end() ? "updated in" : "added to", path.c_str());
    return 0;
}

}  // namespace velmo
