// What a user may do. An operator opens consoles; an auditor reads and watches what was done.
// A user may hold both. Written in the users file and on the command line as a comma-separated
// list of role names ("operator,auditor").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace velmo {

enum class Role : std::uint8_t { kOperator = 1, kAuditor = 2 };

class Roles {
  public:
    constexpr Roles() = default;
    constexpr Roles(Role role) : bits_(static_cast<std::uint8_t>(role)) {}  // NOLINT: implicit

    // A user listed without roles: an operator, as every user was before roles.
    static constexpr Roles byDefault() { return Roles(Role::kOperator); }

    constexpr bool has(Role role) const { return (bits_ & static_cast<std::uint8_t>(role)) != 0; }
    constexpr bool empty() const { return bits_ == 0; }
    constexpr Roles operator|(Roles other) const { return Roles(bits_ | other.bits_); }
    constexpr bool operator==(const Roles&) const = default;

  private:
    constexpr explicit Roles(unsigned bits) : bits_(static_cast<std::uint8_t>(bits)) {}
    std::uint8_t bits_ = 0;
};

// A role name that is none of the known ones, as given.
struct UnknownRole {
    std::string name;
};

// The roles of `list` ("operator", "auditor", separated by commas; a name given twice counts once);
// an empty list or an empty item is an UnknownRole with an empty name.
std::variant<Roles, UnknownRole> parseRoles(std::string_view list);

// The roles as a list parseRoles reads back: known names in a fixed order, comma-separated.
std::string rolesText(Roles roles);

// The known role names, for messages: "operator, auditor".
std::string_view knownRoleNames();

}  // namespace velmo
