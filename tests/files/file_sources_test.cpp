/*
 * Tests the two places files are served from, a folder on disk and the data inside the executable,
 * through the calls they have in common: open gives information and, for a file, a reader, and
 * list gives the entries of a folder. Paths start with a slash and count from the root of the
 * source. The disk tests share a fixture that builds a fresh folder tree; the embedded tests use a
 * small table of their own and, at the end, the real files. Failures are compared as error kinds.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "files/disk_source.h"
#include "files/embedded_source.h"
#include "support/temp_folder.h"

namespace velmo {
namespace {

using namespace std::chrono;
using testing::TempFolder;

const sys_seconds kTime = sys_days{year{2024} / 1 / 2} + hours{3} + minutes{4} + seconds{5};

// Asks for everything in a single readAt call, so a reader that returns less than size fails the
// check, and the rest of the content stays NUL.
std::string readAll(FileReader& reader, std::uint64_t size) {
    std::string content(size, '\0');
    EXPECT_EQ(reader.readAt(0, content), size);
    return content;
}

// Sorting makes the comparisons independent of the order in which a source lists its entries.
std::vector<std::pair<std::string, bool>> sorted(std::vector<DirEntry> entries) {
    std::vector<std::pair<std::string, bool>> result;
    for (auto& entry : entries) result.emplace_back(std::move(entry.name), entry.isDir);
    std::sort(result.begin(), result.end());
    return result;
}

class DiskSourceTest : public ::testing::Test {
  protected:
    // The tree has a file beside root, which no path may reach, and a link inside root that leads
    // to a folder. The time of docs is set after its entries are made, because creating an entry
    // changes the folder's own time.
    DiskSourceTest() {
        folder_.write("root/hello.txt", "0123456789", kTime);
        folder_.makeFolder("root/docs/sub");
        folder_.write("root/docs/a.css", "a");
        folder_.touch("root/docs", kTime);
        folder_.write("outside.txt", "secret");
        std::filesystem::create_directory_symlink(folder_.path() / "root/docs",
                                                  folder_.path() / "root/link");
    }

    // Must stand before source_, whose initialiser uses its path. Both are built before the
    // constructor body runs, so source_ is created while root does not exist yet.
    TempFolder folder_;
    DiskSource source_{(folder_.path() / "root").string()};
};

TEST_F(DiskSourceTest, OpensAFileWithSizeTimeAndReader) {
    auto opened = source_.open("/hello.txt");
    ASSERT_FALSE(opened.error);
    EXPECT_FALSE(opened.value.info.isDir);
    EXPECT_EQ(opened.value.info.size, 10u);
    EXPECT_EQ(opened.value.info.modified, kTime);
    ASSERT_TRUE(opened.value.reader);
    EXPECT_EQ(readAll(*opened.value.reader, 10), "0123456789");

    // Four bytes against a content of ten: a read at 8 gets 2 bytes, and reads at or far beyond
    // the end get 0 rather than an error.
    char block[4];
    EXPECT_EQ(opened.value.reader->readAt(8, block), 2u);  // short at the end
    EXPECT_EQ(std::string_view(block, 2), "89");
    EXPECT_EQ(opened.value.reader->readAt(10, block), 0u);
    EXPECT_EQ(opened.value.reader->readAt(1000, block), 0u);
    EXPECT_EQ(opened.value.reader->readAt(3, block), 4u);  // usable again after the end
    EXPECT_EQ(std::string_view(block, 4), "3456");
}

TEST_F(DiskSourceTest, OpensFoldersWithoutAReader) {
    // The link is followed here, so it opens as the folder it points to.
    for (const auto* path : {"/", "/docs", "/link"}) {
        SCOPED_TRACE(path);
        auto opened = source_.open(path);
        ASSERT_FALSE(opened.error);
        EXPECT_TRUE(opened.value.info.isDir);
        EXPECT_FALSE(opened.value.reader);
    }
    EXPECT_EQ(source_.open("/docs").value.info.modified, kTime);
}

TEST_F(DiskSourceTest, MapsFailuresToErrorKinds) {
    ::mkfifo((folder_.path() / "root/pipe").c_str(), 0644);
    // The size 12 keeps the NUL inside the path: 10 characters of "/hello.txt", the NUL and the x.
    // The pipe is neither file nor folder, and a plain blocking open of it for reading would wait
    // for a writer and hang the test.
    const std::pair<std::string_view, SourceError> cases[] = {
        {"/missing.txt", SourceError::NotFound},
        {"/missing/x", SourceError::NotFound},
        {"/hello.txt/x", SourceError::NotFound},  // a file used as a folder
        {"/..\\outside.txt", SourceError::Other},
        {"/docs\\a.css", SourceError::Other},
        {std::string_view("/hello.txt\0x", 12), SourceError::Other},
        {"/pipe", SourceError::Other},
    };
    for (const auto& [path, error] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(source_.open(path).error, error);
    }
}

TEST_F(DiskSourceTest, UnreadableEntriesAreForbidden) {
    const auto file = folder_.write("root/locked.txt", "x");
    const auto closedFolder = folder_.write("root/closed/inner.txt", "x").parent_path();
    ::chmod(file.c_str(), 0);
    ::chmod(closedFolder.c_str(), 0);
    // A privileged user such as root can read files despite their mode, so the test asks the
    // system instead of assuming that chmod had an effect.
    const bool readable = ::access(file.c_str(), R_OK) == 0;
    if (!readable) {
        EXPECT_EQ(source_.open("/locked.txt").error, SourceError::Forbidden);
        EXPECT_EQ(source_.open("/closed").error, SourceError::Forbidden);
        EXPECT_EQ(source_.open("/closed/inner.txt").error, SourceError::Forbidden);
        EXPECT_EQ(source_.list("/closed").error, SourceError::Forbidden);
    }
    ::chmod(closedFolder.c_str(), 0755);  // so the folder can be removed
    // Comes last because GTEST_SKIP returns from the test, and the folder's rights must be
    // restored before that.
    if (readable) GTEST_SKIP() << "running with rights to read anything";
}

TEST_F(DiskSourceTest, ListsEntriesWithTheirOwnType) {
    const auto listed = source_.list("/");
    ASSERT_FALSE(listed.error);
    // The link counts as no folder here, although open follows it: a listing reports the type of
    // the entry itself, not of its target.
    const std::vector<std::pair<std::string, bool>> expected = {
        {"docs", true}, {"hello.txt", false}, {"link", false}};
    EXPECT_EQ(sorted(listed.value), expected);
    EXPECT_EQ(source_.list("/missing").error, SourceError::NotFound);
    EXPECT_EQ(source_.list("/a\\b").error, SourceError::Other);
}

TEST(DiskSource, MissingRootFindsNothing) {
    // Creating the source succeeds without a root; the missing folder only shows as NotFound when
    // something is opened.
    const DiskSource source("/nonexistent/velmo/root");
    EXPECT_EQ(source.open("/").error, SourceError::NotFound);
    EXPECT_EQ(source.open("/K1").error, SourceError::NotFound);
}

// Folders have no entries of their own and exist only as parts of names. Two files lie under sub,
// so a listing has to merge them into one entry.
const EmbeddedFile kFiles[] = {
    {"embed/a.css", "body{}"},
    {"embed/sub/deep.txt", "deep"},
    {"embed/sub/more.txt", "more"},
    {"embed/z.js", "1;"},
};

TEST(EmbeddedSource, MapsPathsToNamesAndFolders) {
    const EmbeddedSource source(kFiles);
    const std::pair<std::string_view, bool> folders[] = {
        {"/", true}, {"/embed", true}, {"/embed/sub", true}, {"/embed/a.css", false}};
    for (const auto& [path, isDir] : folders) {
        SCOPED_TRACE(path);
        auto opened = source.open(path);
        ASSERT_FALSE(opened.error);
        EXPECT_EQ(opened.value.info.isDir, isDir);
        EXPECT_EQ(bool(opened.value.reader), !isDir);
        // Embedded files carry no modification time, so the field stays empty.
        EXPECT_FALSE(opened.value.info.modified);
    }
    auto file = source.open("/embed/sub/deep.txt");
    ASSERT_TRUE(file.value.reader);
    EXPECT_EQ(file.value.info.size, 4u);
    EXPECT_EQ(readAll(*file.value.reader, 4), "deep");

    // "/emb" and "/embed/su" are beginnings of real names but do not end where a name part ends,
    // so they are not folders. A slash at the end is not accepted either.
    for (const auto* missing : {"/emb", "/embed/a", "/embed/a.css/x", "/embed/su", "/K1/x.js",
                                "/embed\\a.css", "/embed/sub/"}) {
        EXPECT_EQ(source.open(missing).error, SourceError::NotFound) << missing;
    }
}

TEST(EmbeddedSource, ListsEachFolderLevel) {
    const EmbeddedSource source(kFiles);
    using Entries = std::vector<std::pair<std::string, bool>>;
    EXPECT_EQ(sorted(source.list("/").value), (Entries{{"embed", true}}));
    EXPECT_EQ(sorted(source.list("/embed").value),
              (Entries{{"a.css", false}, {"sub", true}, {"z.js", false}}));
    EXPECT_EQ(sorted(source.list("/embed/sub").value),
              (Entries{{"deep.txt", false}, {"more.txt", false}}));
    EXPECT_EQ(source.list("/embed/a.css").error, SourceError::NotFound);
    EXPECT_EQ(source.list("/other").error, SourceError::NotFound);
}

TEST(EmbeddedSource, ServesEveryFileOfTheExecutable) {
    const EmbeddedSource source;
    // Without this, an empty table would let the loop below pass without checking anything.
    ASSERT_FALSE(embeddedFiles().empty());
    for (const auto& file : embeddedFiles()) {
        SCOPED_TRACE(file.name);
        // Embedded names have no leading slash, while paths need one.
        auto opened = source.open("/" + std::string(file.name));
        ASSERT_FALSE(opened.error);
        EXPECT_EQ(opened.value.info.size, file.data.size());
        EXPECT_EQ(readAll(*opened.value.reader, file.data.size()), file.data);
    }
}

}  // namespace
}  // namespace velmo
