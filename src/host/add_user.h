// The command "VelmoWebSrv --add-user NAME [--roles LIST]": asks for a password and writes the
// user's line to the users file named by VELMO_USERS_FILE, creating the file (owner-only) when
// there is none. Without --roles a new user is an operator and a listed one keeps their roles.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/roles.h"

#include "common/settings.h"

namespace velmo {

inline constexpr std::string_view kAddUserOption = "--add-user";
inline constexpr std::string_view kRolesOption = "--roles";

// Runs the command for user `name`: on a terminal the password is asked twice without echo,
// otherwise one line of standard input is the password. Writes one line saying what was done (to
// standard output) or what is wrong (to standard error) and returns the process's exit status:
// 0 when the user was added or updated, 1 otherwise.
int addUser(std::string_view name, std::optional<Roles> roles, const Settings& settings);

// The command's arguments after the program's name ("--add-user", NAME, and optionally "--roles",
// LIST) run as addUser, or the usage or role error written to standard error and status 1.
int addUserCommand(const std::vector<std::string>& arguments, const Settings& settings);

}  // namespace velmo
