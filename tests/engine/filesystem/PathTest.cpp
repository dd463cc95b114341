/*
 * Checks the string functions that join, split and validate paths, without touching the disk.
 * Paths use forward slashes, and a trailing slash marks a directory. Splitting treats that slash
 * as an extension, so stripping and re-adding the extension gives back the original path.
 * Validation is stricter than the splitting functions, which also accept absolute and empty paths.
 */
#include <gtest/gtest.h>

#include "filesystem/FileSystem.h"

namespace {

using namespace FS::Path;

TEST(PathTest, BuildJoinsWithOneSlash) {
    struct Case { const char* base; const char* path; const char* expected; };
    // An empty part adds no slash, and a base that already ends in one gets no second.
    for (const Case& c : std::vector<Case>{{"", "x", "x"}, {"a/", "x", "a/x"}, {"a", "", "a"}, {"a", "x", "a/x"}, {"", "", ""}}) {
        EXPECT_EQ(Build(c.base, c.path), c.expected) << c.base << " + " << c.path;
    }
}

TEST(PathTest, SplittingAndExtensions) {
    struct Case { const char* path; const char* base; const char* dir; const char* ext; const char* stripped; };
    // Only the last component is searched for a dot, so a.b/c has no extension, and only the last
    // dot counts, giving .gz for y.tar.gz. The base name of a/b/ keeps its slash.
    const std::vector<Case> cases = {
        {"a/b/c", "c", "a/b", "", "a/b/c"},
        {"a/b/", "b/", "a", "/", "a/b"},
        {"dir/", "dir/", "", "/", "dir"},
        {"/x", "x", "", "", "/x"},
        {"x/y.tar.gz", "y.tar.gz", "x", ".gz", "x/y.tar"},
        {"a.b/c", "c", "a.b", "", "a.b/c"},
        {"a/.cfg", ".cfg", "a", ".cfg", "a/"},
        {"name.", "name.", "", ".", "name"},
        {"", "", "", "", ""},
        {"/", "", "", "/", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BaseName(c.path), c.base) << c.path;
        EXPECT_EQ(DirName(c.path), c.dir) << c.path;
        EXPECT_EQ(Extension(c.path), c.ext) << c.path;
        EXPECT_EQ(StripExtension(c.path), c.stripped) << c.path;
        EXPECT_EQ(StripExtension(c.path) + Extension(c.path), c.path);
    }
}

TEST(PathTest, ValidityRule) {
    struct Case { const char* path; bool file; bool dir; };
    // The two flags are the results for a file and for a directory. They differ only for a
    // trailing slash and for the empty path, which are valid just for directories. A component may
    // not start or end with a dot.
    const std::vector<Case> cases = {
        {"maps/arena.bsp", true, true},
        {"a-b_c+d~e/f", true, true},
        {"maps/", false, true},
        {"", false, true},
        {"../x", false, false},
        {"/etc/passwd", false, false},
        {".hidden", false, false},
        {"a/.b", false, false},
        {"a//b", false, false},
        {"a/./b", false, false},
        {"a/../b", false, false},
        {"name.", false, false},
        {"with space", false, false},
        {"back\\slash", false, false},
        {"c:drive", false, false},
        {"caf\xc3\xa9", false, false},
        {"a.b.c", true, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsValid(c.path, false), c.file) << c.path;
        EXPECT_EQ(IsValid(c.path, true), c.dir) << c.path;
    }
    // The explicit length keeps the zero byte in the string; without it the literal would end
    // after the a.
    EXPECT_FALSE(IsValid(std::string("a\0b", 3), false));
}

} // namespace
