#include <sys/stat.h>

#include <fstream>

#include "access/users_file.h"
#include "users_file_fixture.h"

namespace velmo {
namespace {

unsigned modeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

TEST_F(UsersFileFolder, OnlyTheOwnerMayReadOrWriteIt) {
    const mode_t savedMask = ::umask(0);  // the mode must not depend on the caller's umask
    const std::string created = pathOf("created");
    const std::string replaced = pathOf("replaced");
    std::ofstream(replaced) << "# readable by everyone\n";
    ::chmod(replaced.c_str(), 0644);

    EXPECT_EQ(writeUsersFile(created, "# users\n"), std::nullopt);
    EXPECT_EQ(writeUsersFile(replaced, "# users\n"), std::nullopt);
    ::umask(savedMask);
    EXPECT_EQ(modeOf(created), 0600u);
    EXPECT_EQ(modeOf(replaced), 0600u);
}

}  // namespace
}  // namespace velmo
