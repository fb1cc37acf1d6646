/*
 * Converts between role sets and comma-separated text through one table, so parsing and writing
 * agree on the names.
 */
#include "common/roles.h"

#include <array>
#include <utility>

namespace velmo {
namespace {

// The order here is the order rolesText writes, whatever order was parsed.
constexpr std::array<std::pair<std::string_view, Role>, 2> kNames = {{
    {"operator", Role::kOperator},
    {"auditor", Role::kAuditor},
}};

}  // namespace

std::variant<Roles, UnknownRole> parseRoles(std::string_view list) {
    Roles roles;
    while (true) {
        const std::size_t comma = list.find(',');
        // Without a comma the count is npos and substr takes the rest. Blanks are not trimmed, so
        // "operator, auditor" fails on " auditor".
        const std::string_view name = list.substr(0, comma);
        bool known = false;
        for (const auto& [text, role] : kNames) {
            if (name == text) {
                roles = roles | role;
                known = true;
            }
        }
        if (!known) return UnknownRole{std::string(name)};
        if (comma == std::string_view::npos) return roles;
        list.remove_prefix(comma + 1);
    }
}

std::string rolesText(Roles roles) {
    std::string text;
    for (const auto& [name, role] : kNames) {
        if (!roles.has(role)) continue;
        if (!text.empty()) text += ',';
        text += name;
    }
    return text;
}

// Not built from kNames, so a new role must be added here too.
std::string_view knownRoleNames() {
    return "operator, auditor";
}

}  // namespace velmo
