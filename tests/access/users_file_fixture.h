// A fresh folder for each users-file test, removed afterwards.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "access/password_hash.h"

namespace velmo {

class UsersFileFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string name = "velmo-users-";
        for (const unsigned char b : randomBytes(8)) name += static_cast<char>('a' + b % 26);
        folder_ = std::filesystem::temp_directory_path() / name;
        std::filesystem::create_directory(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    // A path in the folder as UTF-8 text, the form the users file functions take.
    std::string pathOf(std::string_view name) const {
        const std::u8string text = (folder_ / name).u8string();
        return std::string(text.begin(), text.end());
    }

    std::vector<std::string> filesInFolder() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
            const std::u8string name = entry.path().filename().u8string();
            names.emplace_back(name.begin(), name.end());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

  private:
    std::filesystem::path folder_;
};

}  // namespace velmo
