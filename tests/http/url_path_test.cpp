/*
 * Runs tables of inputs through parseRequestTarget, cleanPath and pathBase and compares each
 * result with a written-out expectation. Decoding and cleaning are separate steps: the parser
 * hands on decoded dots and doubled slashes untouched, and cleanPath resolves them. A caller that
 * needs a path held below the root therefore cleans after parsing: "/%2e%2e/%2E%2E/x" is parsed to
 * "/../../x", which cleanPath would turn into "/x".
 */
#include "http/url_path.h"

#include <gtest/gtest.h>

namespace velmo {
namespace {

struct TargetCase {
    std::string_view target;
    std::optional<std::string> path;  // nullopt: the target is refused
    std::string query;
};

TEST(ParseRequestTarget, SplitsDecodesAndRefusesMalformedTargets) {
    using namespace std::string_literals;
    // The s suffix keeps all four bytes of "/a\0b"; a plain literal would end the expected path at
    // the NUL, as "/a".
    const TargetCase cases[] = {
        {"/", "/", ""},
        {"/K1/?ip=192.168.1.20", "/K1/", "ip=192.168.1.20"},
        {"/a%20b/c%2Fd", "/a b/c/d", ""},
        {"/%2e%2e/%2E%2E/x", "/../../x", ""},
        {"/a+b", "/a+b", ""},                 // '+' is no blank in a path
        {"/q?a=%zz&b?c", "/q", "a=%zz&b?c"},  // the query is kept raw, split at the first '?'
        {"/p?", "/p", ""},
        {"/a#b", "/a#b", ""},  // no fragment in a request target
        {"/a%00b", "/a\0b"s, ""},
        {"//double//slash", "//double//slash", ""},
        {"http://host:11101/x/y?z=1", "/x/y", "z=1"},
        {"http://host", "", ""},
        {"*", "*", ""},
        {"/a%zz", std::nullopt, ""},
        {"/a%2", std::nullopt, ""},
        {"/a%", std::nullopt, ""},
        {"/a%g0", std::nullopt, ""},
        {"/a\x01", std::nullopt, ""},
        {"/a?b\x7f", std::nullopt, ""},
        {"relative/path", std::nullopt, ""},
        {"", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const auto parsed = parseRequestTarget(c.target);
        // Must be an ASSERT: the lines below dereference both optionals, so a mismatch has to end
        // the test here.
        ASSERT_EQ(parsed.has_value(), c.path.has_value());
        if (!parsed) continue;
        EXPECT_EQ(parsed->path, *c.path);
        EXPECT_EQ(parsed->rawQuery, c.query);
    }
}

// In "/a/b/../../.." the first two ".." take off b and a; the third finds nothing left and stays
// at "/".
TEST(CleanPath, ResolvesDotsAndSlashesAndNeverClimbsAboveRoot) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", "/"},
        {"/", "/"},
        {"abc", "/abc"},
        {"/abc/", "/abc"},
        {"//a//b///", "/a/b"},
        {"/a/./b/.", "/a/b"},
        {"/a/../b", "/b"},
        {"/a/b/../../..", "/"},
        {"/..", "/"},
        {"../../x", "/x"},
        {"/../../Windows/win.ini", "/Windows/win.ini"},
        {"/embed/../K1/x.js", "/K1/x.js"},
        {"/a/.../b", "/a/.../b"},
        {"/a/..b/.c", "/a/..b/.c"},
        {"/a\\..\\b", "/a\\..\\b"},  // a backslash separates nothing here
    };
    for (const auto& [input, cleaned] : cases) {
        EXPECT_EQ(cleanPath(input), cleaned) << "input " << input;
    }
}

// No dots are resolved here: "/embed/.." gives "..", so clean the path first if that matters.
TEST(PathBase, GivesTheLastElement) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"/K1", "K1"}, {"/a/b/", "b"}, {"/a/b//", "b"},  {"/", "/"},
        {"///", "/"},  {"", "."},      {"name", "name"}, {"/embed/..", ".."},
    };
    for (const auto& [input, base] : cases) {
        EXPECT_EQ(pathBase(input), base) << "input " << input;
    }
}

}  // namespace
}  // namespace velmo
