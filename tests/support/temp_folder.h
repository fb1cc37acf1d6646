// A temporary folder for tests that need real files; removed with everything in it at the end.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

namespace velmo::testing {

class TempFolder {
  public:
    TempFolder() {
        // mkdtemp writes over the six X's in place, so it needs a mutable string of its own;
        // afterwards that string holds the real name.
        std::string pattern =
            (std::filesystem::temp_directory_path() / "velmo-web-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        path_ = pattern;
    }
    ~TempFolder() {
        // The error_code overloads keep a failed clean-up from throwing out of the destructor. A
        // test may have taken the owner's rights off the folder, and remove_all could not list or
        // empty it without them; only the top folder gets them back here, not its subfolders.
        std::error_code ignored;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    // A copy would remove the same folder a second time, while the other object may still use it.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string string() const { return path_.string(); }

    // Writes a file (making its folders), optionally with a modification time.
    std::filesystem::path write(std::string_view relative, std::string_view content,
                                std::optional<std::chrono::sys_seconds> modified = {}) const {
        const auto file = path_ / relative;
        std::filesystem::create_directories(file.parent_path());
        // The stream is a temporary, closed at the end of this statement. The time is set after
        // that, since a later flush would overwrite it.
        std::ofstream(file, std::ios::binary) << content;
        if (modified) touch(relative, *modified);
        return file;
    }

    std::filesystem::path makeFolder(std::string_view relative,
                                     std::optional<std::chrono::sys_seconds> modified = {}) const {
        const auto folder = path_ / relative;
        std::filesystem::create_directories(folder);
        if (modified) touch(relative, *modified);
        return folder;
    }

    void touch(std::string_view relative, std::chrono::sys_seconds modified) const {
        // File times count on file_clock, whose epoch may differ from that of the system clock.
        std::filesystem::last_write_time(path_ / relative,
                                         std::chrono::file_clock::from_sys(modified));
    }

  private:
    std::filesystem::path path_;
};

}  // namespace velmo::testing
