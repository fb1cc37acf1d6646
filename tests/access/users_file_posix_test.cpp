#include <sys/stat.h>

#include <filesystem>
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

// Like ssh with a private key: a users file its group or others may use in any way is refused
// at the start, with its mode and the fix.
TEST_F(UsersFileFolder, AFileOthersMayReadOrWriteIsRefused) {
    const std::string path = pathOf("users");
    ASSERT_EQ(writeUsersFile(path,
                             "alice:pbkdf2-sha256$1$AAAAAAAAAAAAAAAAAAAAAA$"
                             "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n"),
              std::nullopt);
    struct Case {
        ::mode_t mode;
        const char* refusedAs;  // nullptr: loads
    };
    const Case cases[] = {
        {0600, nullptr}, {0400, nullptr}, {0700, nullptr}, {0644, "0644"},
        {0640, "0640"},  {0604, "0604"},  {0620, "0620"},  {0602, "0602"},
        {0610, "0610"},  {0666, "0666"},  {0660, "0660"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
        const auto loaded = loadUsersFile(path);
        if (!c.refusedAs) {
            EXPECT_TRUE(std::holds_alternative<Users>(loaded));
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<UsersFileError>(loaded));
        EXPECT_EQ(std::get<UsersFileError>(loaded).message,
                  "users file " + path + ": permissions " + c.refusedAs +
                      " are too open: users other than its owner may read or change the password "
                      "hashes; fix with chmod 600 " +
                      path);
    }
}

// Writing through a link would put a file of its own in the link's place and leave the file it
// names as it was: a link is refused and both stay as they are.
TEST_F(UsersFileFolder, ALinkIsNotReplaced) {
    const std::string real = pathOf("real");
    const std::string link = pathOf("link");
    std::ofstream(real) << "# the real file\n";
    std::filesystem::create_symlink(real, link);
    const std::string refusal = "users file " + link +
                                ": is a symbolic link: writing would replace the link, not the "
                                "file it points to; name that file in VELMO_USERS_FILE";
    EXPECT_EQ(usersFileLinkError(link)->message, refusal);
    EXPECT_EQ(usersFileLinkError(real), std::nullopt);
    EXPECT_EQ(usersFileLinkError(pathOf("missing")), std::nullopt);
    const auto written = writeUsersFile(link, "# replaced\n");
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(written->message, refusal);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(std::get<std::string>(readUsersFileText(real, false)), "# the real file\n");
    EXPECT_EQ(filesInFolder(), (std::vector<std::string>{"link", "real"}));
}

}  // namespace
}  // namespace velmo
