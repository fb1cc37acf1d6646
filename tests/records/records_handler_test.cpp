// The records handler over a loopback socket: the page lists record files only (running first,
// a damaged one as what parses), a download is the file streamed in blocks, HEAD tells its size,
// and every name that is not a record is 404.
#include "records/records_handler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/loopback_server.h"
#include "support/temp_folder.h"

namespace velmo {
namespace {

using test::bodyOf;
using test::headerValue;
using test::RawClient;
using test::ServingServer;
using test::statusLine;
using ::testing::HasSubstr;
using ::testing::Not;

// The dates are chosen so that the running record is the oldest and the damaged one the newest.
// Sorting by date alone would put the running one last, so the page's order shows both rules at
// work.
constexpr const char* kDone = "20261216-134501-192.0.2.10-from-192.0.2.50.cast";
constexpr const char* kRunning = "20261215-090000-192.0.2.11-from-192.0.2.50.cast";
constexpr const char* kDamaged = "20261217-080000-192.0.2.12-from-192.0.2.50.cast";

// GoogleTest makes a new fixture for each test, so every test has its own folder and server.
class RecordsHandlerTest : public ::testing::Test {
  protected:
    // The files are written before the server starts, so that no request can meet a half-filled
    // folder.
    RecordsHandlerTest() {
        std::string done = R"({"version": 2, "width": 80, "height": 24, "timestamp": 1797428701, )"
                           R"("title": "192.0.2.10 from 192.0.2.50 by <alice>"})"
                           "\n";
        // Larger than a few blocks of the download and than the tail the page reads.
        for (int i = 0; i < 4000; ++i) {
            // The doubled backslashes write the JSON escapes for CR and LF into the file. A real
            // LF inside the text would split the event over two lines; only the final one ends the
            // line.
            done += "[" + std::to_string(i) + ".000000, \"o\", \"line " + std::to_string(i) +
                    " of the console's output\\r\\n\"]\n";
        }
        // The page shows this as 1:06:40: 4000 seconds are one hour, 6 minutes and 40 seconds, and
        // the half second is dropped.
        done += "[4000.500000, \"m\", \"websocket and telnet disconnected\"]\n";
        doneText_ = done;
        folder_.write(kDone, done);
        // No marker ends this record, so its text is the same as that of an unfinished one; what
        // makes it "running" is the set given to the handler below.
        folder_.write(kRunning, R"({"version": 2, "title": "192.0.2.11 from 192.0.2.50 by bob"})"
                                "\n[1.0, \"o\", \"Switch#\"]\n");
        // The length is given because the text starts with a NUL byte, at which a plain C string
        // would end and leave an empty file. Neither line is whole JSON, yet the file's name is
        // valid, so it is still listed.
        folder_.write(kDamaged, std::string("\x00\xff{\"version\": 2,\n[1, \"o\"", 24));
        folder_.write("notes.txt", "not a record\n");
        // The handler gets the running names through a callback and not as a fixed set; here it
        // names one record for the whole test.
        server_ = std::make_unique<ServingServer>(recordsHandler(
            {folder_.string(), [] { return std::set<std::string, std::less<>>{kRunning}; }}));
    }

    // Sends the target exactly as written. A usual HTTP client might resolve ".." before sending,
    // and the tests for such paths would then check nothing.
    std::string request(const std::string& method, const std::string& target) {
        RawClient client(server_->port());
        client.send(method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        // An answer to HEAD gives a Content-Length but no body follows, so the reader has to know
        // the method or it would wait for bytes that never come.
        return client.readResponse(method == "HEAD");
    }

    // Members are destroyed in reverse order, so the server, declared last, goes before the folder
    // it serves from. Keep it after the folder.
    testing::TempFolder folder_;
    std::string doneText_;
    std::unique_ptr<ServingServer> server_;
};

TEST_F(RecordsHandlerTest, ThePageListsRecordsOnlyRunningFirst) {
    for (const std::string target : {"/records/", "/records", "/records/?user=&controller="}) {
        SCOPED_TRACE(target);
        const std::string answer = request("GET", target);
        EXPECT_EQ(statusLine(answer), "HTTP/1.1 200 OK");
        EXPECT_EQ(headerValue(answer, "Content-Type"), "text/html; charset=utf-8");
        const std::string page = bodyOf(answer);
        EXPECT_THAT(page, HasSubstr("3 records."));
        EXPECT_THAT(page, Not(HasSubstr("notes.txt")));
        EXPECT_THAT(page, HasSubstr("&lt;alice&gt;"));
        EXPECT_THAT(page, HasSubstr("<td>1:06:40</td>"));  // read from the tail alone
        EXPECT_THAT(page, HasSubstr("<td>websocket and telnet disconnected</td>"));
        // Running first, then newest first; the damaged one shows what parses: nothing.
        const auto running = page.find(kRunning), damaged = page.find(kDamaged),
                   done = page.find(kDone);
        // A name that is not found gives npos, the largest value, so a missing running or damaged
        // row fails these two checks too.
        EXPECT_LT(running, damaged);
        EXPECT_LT(damaged, done);
        // Only the damaged record can give this ending: the others have a marker or are running.
        EXPECT_THAT(page, HasSubstr("<td>unfinished</td>"));
        EXPECT_THAT(page, HasSubstr("<td>running</td>"));
    }
    // The user stands in a record's header and not in its name, so this filter works only if the
    // file is read. The damaged record names no user and drops out as well.
    const std::string filtered = bodyOf(request("GET", "/records/?user=bob"));
    EXPECT_THAT(filtered, HasSubstr(kRunning));
    EXPECT_THAT(filtered, Not(HasSubstr(kDone)));
}

TEST_F(RecordsHandlerTest, ADownloadIsTheFile) {
    const std::string answer = request("GET", std::string("/records/") + kDone);
    EXPECT_EQ(statusLine(answer), "HTTP/1.1 200 OK");
    EXPECT_EQ(headerValue(answer, "Content-Type"), "application/x-asciicast");
    EXPECT_EQ(headerValue(answer, "Content-Disposition"),
              std::string("attachment; filename=\"") + kDone + "\"");
    // Compares the whole text, so a block lost, repeated or out of order in the streaming would
    // show.
    EXPECT_EQ(bodyOf(answer), doneText_);
    const std::string head = request("HEAD", std::string("/records/") + kDone);
    EXPECT_EQ(statusLine(head), "HTTP/1.1 200 OK");
    // HEAD must give the size that the download has, while the answer itself stays empty.
    EXPECT_EQ(headerValue(head, "Content-Length"), std::to_string(doneText_.size()));
    EXPECT_EQ(bodyOf(head), "");
}

// The folder does hold notes.txt, so its 404 comes from the name and not from a missing file. The
// last target is the opposite case: a valid record name for which there is no file.
TEST_F(RecordsHandlerTest, NamesThatAreNotRecordsAreNotFound) {
    const std::string targets[] = {"/records/notes.txt",
                                   "/records/x",
                                   "/records/../notes.txt",
                                   "/records/%2e%2e/notes.txt",
                                   "/records//" + std::string(kDone),
                                   "/records/" + std::string(kDone) + "/",
                                   "/records/20261216-134501-192.0.2.99-from-192.0.2.50.cast"};
    for (const std::string& target : targets) {
        SCOPED_TRACE(target);
        EXPECT_EQ(statusLine(request("GET", target)), "HTTP/1.1 404 Not Found");
    }
}

}  // namespace
}  // namespace velmo
