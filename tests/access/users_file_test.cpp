#include "access/users_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "users_file_fixture.h"

namespace velmo {
namespace {

// Well formed stored text (users_file checks the form, not the password).
constexpr std::string_view kHash =
    "pbkdf2-sha256$1$AAAAAAAAAAAAAAAAAAAAAA$AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";

// An empty ending makes a last line without a line break; "\r\n" makes one as Windows editors
// write it.
std::string line(std::string_view name, std::string_view ending = "\n") {
    return std::string(name) + ":" + std::string(kHash) + std::string(ending);
}

TEST(UsersFile, UserNames) {
    // Bytes from 0x80 are allowed, so UTF-8 names work. A "#" counts as a comment only when
    // nothing but blanks stand before it, and a leading space is part of the name.
    for (const std::string_view good :
         {"alice", "a", "J\xC3\xBCrgen", "first last", "a@b.c", "a#b", " alice"}) {
        EXPECT_TRUE(validUserName(good)) << good;
    }
    using namespace std::string_view_literals;
    // A name the file would read back as a comment or a blank line is no name either.
    for (const std::string_view bad :
         {""sv, "a:b"sv, ":"sv, "tab\there"sv, "new\nline"sv, "bell\x07"sv, "del\x7F"sv, "nul\0"sv,
          "#alice"sv, "#"sv, "  #alice"sv, " "sv, "   "sv}) {
        // The sv suffix keeps the NUL in "nul\0"; as a plain C string it would end before it and
        // be the valid name "nul".
        EXPECT_FALSE(validUserName(bad)) << bad;
    }
}

TEST(UsersFile, ParseTable) {
    struct Case {
        std::string text;
        std::vector<std::string> users;  // when it parses: "name:roles"
        std::string error;               // when it does not
    };
    const Case cases[] = {
        {"", {}, ""},
        {"# users of the console\n\n" + line("alice") + "  # a comment\n\t\n" + line("bob"),
         {"alice:operator", "bob:operator"},
         ""},
        {line("alice", "\r\n") + line("bob", "\r\n"), {"alice:operator", "bob:operator"}, ""},
        {line("alice", ""), {"alice:operator"}, ""},
        {line("J\xC3\xBCrgen"), {"J\xC3\xBCrgen:operator"}, ""},
        // Roles after the hash.
        {"carol:" + std::string(kHash) + ":auditor\n" + "dave:" + std::string(kHash) +
             ":auditor,operator\r\n" + "erin:" + std::string(kHash) + ":operator,operator",
         {"carol:auditor", "dave:operator,auditor", "erin:operator"},
         ""},
        {line("alice") + "eve:" + std::string(kHash) + ":admin\n",
         {},
         "line 2: user eve has an unknown role \"admin\" (known: operator, auditor)"},
        {"eve:" + std::string(kHash) + ":\n",
         {},
         "line 1: user eve has an unknown role \"\" (known: operator, auditor)"},
        {"eve:" + std::string(kHash) + ":auditor,\n",
         {},
         "line 1: user eve has an unknown role \"\" (known: operator, auditor)"},
        {"alice\n", {}, "line 1: no ':' between name and hash"},
        {"# c\n\n" + line(""), {}, "line 3: the user name is empty or holds a control character"},
        {line("al\x01ice"), {}, "line 1: the user name is empty or holds a control character"},
        {line("alice") + "bob:secret\n",
         {},
         "line 2: the hash of user bob is not pbkdf2-sha256$ITERATIONS$SALT$HASH"},
        {line("alice") + "bob:" + std::string(kHash) + " \n",
         {},
         "line 2: the hash of user bob is not pbkdf2-sha256$ITERATIONS$SALT$HASH"},
        {line("alice") + line("bob") + line("alice"), {}, "line 3: user alice is listed twice"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = parseUsersFile(c.text);
        if (const auto* error = std::get_if<UsersFileError>(&parsed)) {
            // A text that should have parsed has an empty expected error, so an unexpected refusal
            // fails here.
            EXPECT_EQ(error->message, c.error);
            continue;
        }
        // The other way round: a text that parsed although an error was expected fails here.
        EXPECT_EQ(c.error, "");
        const auto& users = std::get<Users>(parsed);
        std::vector<std::string> listed;
        for (const auto& [name, user] : users) {
            listed.push_back(name + ":" + rolesText(user.roles));
            // Equality with kHash also shows that neither the "\r" of a line ending nor the roles
            // stay attached to the hash.
            EXPECT_EQ(user.hash, kHash);
        }
        EXPECT_EQ(listed, c.users);
    }
}

TEST(UsersFile, ReplaceOrAppendKeepsEveryOtherLine) {
    const std::string h = std::string(kHash);
    struct Case {
        std::string text, expected;
        Roles roles = Roles::byDefault();
    };
    // "OLD", "NEW" and "B" are no well-formed hashes: withUserLine goes by the name and does not
    // check them. New roles replace the old ones rather than adding to them. A replaced line keeps
    // its own ending, "\r\n" or none, while appending after "bob:B" first has to end that line.
    const Case cases[] = {
        {"", "alice:NEW\n"},
        // Roles other than an operator's alone are written after the hash.
        {"alice:OLD:auditor\n", "alice:NEW:operator,auditor\n",
         Roles(Role::kOperator) | Role::kAuditor},
        {"alice:OLD:auditor\n", "alice:NEW\n"},
        {"bob:B\n", "bob:B\nalice:NEW:auditor\n", Role::kAuditor},
        {"# users\nbob:B\n", "# users\nbob:B\nalice:NEW\n"},
        {"bob:B", "bob:B\nalice:NEW\n"},
        {"# users\nalice:OLD\n\nbob:B", "# users\nalice:NEW\n\nbob:B"},
        {"alice:OLD\r\n# c\r\n", "alice:NEW\r\n# c\r\n"},
        // Lines that only look like alice's stay.
        {"#alice:OLD\nalicex:X\nalic:Y\n", "#alice:OLD\nalicex:X\nalic:Y\nalice:NEW\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(withUserLine(c.text, "alice", {"NEW", c.roles}), c.expected) << c.text;
    }
}

TEST_F(UsersFileFolder, WrittenFileLoadsBack) {
    const std::string path = pathOf("users");
    const std::string text = "# console users\n" + line("alice") + line("bob");
    ASSERT_EQ(writeUsersFile(path, text), std::nullopt);
    const auto loaded = loadUsersFile(path);
    ASSERT_TRUE(std::holds_alternative<Users>(loaded));
    EXPECT_EQ(std::get<Users>(loaded).size(), 2u);

    // Written again over the old one: the new text, nothing left beside it.
    const std::string shorter = withUserLine(line("carol"), "dave", {std::string(kHash)});
    ASSERT_EQ(writeUsersFile(path, shorter), std::nullopt);
    EXPECT_EQ(std::get<std::string>(readUsersFileText(path, false)), shorter);
    // A temporary file left behind by either write would be listed here.
    EXPECT_EQ(filesInFolder(), std::vector<std::string>{"users"});
}

TEST_F(UsersFileFolder, LoadErrorsNameThePathAndTheReason) {
    const std::string missing = pathOf("missing");
    const auto absent = loadUsersFile(missing);
    ASSERT_TRUE(std::holds_alternative<UsersFileError>(absent));
    EXPECT_EQ(std::get<UsersFileError>(absent).message, "users file " + missing + ": no such file");
    // With true as second argument a missing file reads as empty text instead of an error, so a
    // first user can be added to it.
    EXPECT_EQ(std::get<std::string>(readUsersFileText(missing, true)), "");

    // An empty name gives the path of the test's folder itself.
    const auto folder = loadUsersFile(pathOf(""));
    ASSERT_TRUE(std::holds_alternative<UsersFileError>(folder));
    EXPECT_EQ(std::get<UsersFileError>(folder).message,
              "users file " + pathOf("") + ": is a folder, not a file");

    const std::string malformed = pathOf("malformed");
    // Writing does not parse the text, so a malformed file can be made this way; only loading
    // refuses it.
    ASSERT_EQ(writeUsersFile(malformed, line("alice") + "bob\n"), std::nullopt);
    const auto bad = loadUsersFile(malformed);
    ASSERT_TRUE(std::holds_alternative<UsersFileError>(bad));
    EXPECT_EQ(std::get<UsersFileError>(bad).message,
              "users file " + malformed + ": line 2: no ':' between name and hash");

    // The missing parent folder is not created. Only the start of the message is compared, not the
    // reason that follows.
    const auto unwritable = writeUsersFile(pathOf("no-such-folder/users"), "");
    ASSERT_TRUE(unwritable.has_value());
    EXPECT_TRUE(
        unwritable->message.starts_with("users file " + pathOf("no-such-folder/users") + ": "))
        << unwritable->message;
}

}  // namespace
}  // namespace velmo
