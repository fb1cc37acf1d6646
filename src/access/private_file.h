// Files only their owner may read: written whole, then renamed into place. One implementation per
// platform (private_file_posix.cpp, private_file_windows.cpp).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmo {

// Writes `text` to a new file beside `path` and renames it over `path`. On POSIX the file has
// mode 0600; on Windows it inherits its folder's permissions. Returns the system's reason for a
// failure (the temporary file is then removed), or nullopt.
std::optional<std::string> replaceFilePrivately(const std::string& path, std::string_view text);

}  // namespace velmo
