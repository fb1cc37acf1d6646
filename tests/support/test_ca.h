// Test support: a throwaway CA and a server certificate it signs for 127.0.0.1, made by
// tools/velmo_testlan/testca.py (the openssl command line tool) in a temporary folder.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "support/temp_folder.h"

namespace velmo::test {

class TestCa {
  public:
    // Writes ca.pem, ca.key, server.pem and server.key.
    TestCa() {
        const std::string command = "/usr/bin/python3 " VELMO_TOOLS_DIR
                                    "/velmo_testlan/testca.py " +
                                    folder_.string() + " 127.0.0.1 >/dev/null";
        if (std::system(command.c_str()) != 0) throw std::runtime_error("testca.py failed");
    }
    std::filesystem::path file(const char* name) const { return folder_.path() / name; }
    const testing::TempFolder& folder() const { return folder_; }

  private:
    testing::TempFolder folder_;
};

}  // namespace velmo::test
