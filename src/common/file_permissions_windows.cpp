#include "common/file_permissions.h"

namespace velmo {

// Windows grants access by ACLs: the read-only attribute that std::filesystem reports as bits
// says nothing about who else may read or write, so no bits are reported at all.
std::optional<unsigned> permissionBits(const std::string&) {
    return std::nullopt;
}

}  // namespace velmo
