// The command "VelmoWebSrv --add-user NAME": asks for a password and writes the user's line to
// the users file named by VELMO_USERS_FILE, creating the file (owner-only) when there is none.
#pragma once

#include <string_view>

#include "common/settings.h"

namespace velmo {

inline constexpr std::string_view kAddUserOption = "--add-user";

// Runs the command for user `name`: on a terminal the password is asked twice without echo,
// otherwise one line of standard input is the password. Writes one line saying what was done (to
// standard output) or what is wrong (to standard error) and returns the process's exit status:
// 0 when the user was added or updated, 1 otherwise.
int addUser(std::string_view name, const Settings& settings);

}  // namespace velmo
