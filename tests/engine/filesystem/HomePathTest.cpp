/*
 * Checks reading, writing, moving, listing and completing files below the home path. Names are
 * validated before the disk is touched, and a failure is reported through an error_code when one
 * is passed and by an exception otherwise. Tests that need files with odd names write them through
 * root, which bypasses that validation.
 */
#include "FsFixture.h"

#include <algorithm>
#include <sys/stat.h>

namespace {

class HomePathTest : public FsTest::FileSystemTest {
protected:
    static std::vector<std::string> Candidates(const Cmd::CompletionResult& result) {
        std::vector<std::string> names;
        for (const auto& [name, description] : result) names.push_back(name);
        // Sorting frees the comparisons from directory order, which the platform doesn't fix.
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(HomePathTest, InvalidPathsNeverReachTheDisk) {
    // This file lies one level above the home directory, where "../secret" would reach it if the
    // path were followed.
    root.WriteFile("secret", "outside");
    std::error_code err;
    // Covers a climb at the start, an absolute path, a climb after a normal directory, a leading
    // dot and a space.
    for (const char* path : {"../secret", "/etc/passwd", "a/../../secret", ".hidden", "a b"}) {
        EXPECT_FALSE(FS::HomePath::FileExists(path)) << path;
        EXPECT_FALSE(FS::HomePath::OpenRead(path, err)) << path;
        EXPECT_EQ(err, std::error_code(1, FS::filesystem_category())) << path;
        FS::HomePath::OpenWrite(path, err);
        EXPECT_EQ(err, std::error_code(1, FS::filesystem_category())) << path;
        // The destination comes first and the source second, so here the bad path is the source.
        FS::HomePath::MoveFile("ok.txt", path, err);
        EXPECT_EQ(err, std::error_code(1, FS::filesystem_category())) << path;
    }
    EXPECT_EQ(root.ReadFile("secret"), "outside");
    try {
        FS::HomePath::DeleteFile("../x");
        ADD_FAILURE();
    } catch (const FS::filesystem_exception& e) {
        EXPECT_STREQ(e.what(), "Filename contains invalid characters [../x]");
    }
    FS::RawPath::DirectoryRange range = FS::HomePath::ListFiles("../", err);
    EXPECT_TRUE(range.empty());
    EXPECT_EQ(err, std::error_code(1, FS::filesystem_category()));
}

TEST_F(HomePathTest, WritesBelowTheHomePath) {
    // Missing directories are created on the way. The temporary file object is destroyed at the
    // end of the statement, before the checks below look at the file.
    FS::HomePath::OpenWrite("config/new/x.cfg").Write("set a 1", 7);
    struct stat st;
    ASSERT_EQ(stat((FS::GetHomePath() + "/config/new").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(FS::HomePath::FileExists("config/new/x.cfg"));
    FS::HomePath::MoveFile("config/y.cfg", "config/new/x.cfg");
    EXPECT_EQ(FS::HomePath::OpenRead("config/y.cfg").ReadAll(), "set a 1");
    EXPECT_GT(FS::HomePath::FileTimestamp("config/y.cfg"), 0);

    // Unlike MoveFile, this variant logs the failure and carries on.
    FS::HomePath::TryMoveFile("config/z.cfg", "config/missing.cfg");
    EXPECT_TRUE(log.Contains("Failed to move 'config/missing.cfg' to 'config/z.cfg': "));
    FS::HomePath::DeleteFile("config/y.cfg");
    EXPECT_FALSE(FS::HomePath::FileExists("config/y.cfg"));

    root.WriteFile("home/list/with space", "");
    root.WriteFile("home/list/ok", "");
    std::vector<std::string> names;
    for (const std::string& name : FS::HomePath::ListFiles("list")) names.push_back(name);
    // The name with a space exists on disk but is left out, so a listing holds names that can be
    // opened.
    EXPECT_EQ(names, std::vector<std::string>{"ok"});
}

TEST_F(HomePathTest, CompletesScriptsAndDemos) {
    for (const char* file : {"config/a.cfg", "config/b.txt", "config/sub/c.cfg", "demos/one.dm_86", "demos/sub/two.dm_86"}) {
        root.WriteFile(std::string("home/") + file, "");
    }
    // The flags true, false offer subdirectories and keep the extension; false, true leave
    // directories out and strip it, turning one.dm_86 into "one". Candidates include the typed
    // directory, as in "sub/c.cfg".
    EXPECT_EQ(Candidates(FS::HomePath::CompleteFilename("", "config", ".cfg", true, false)), (std::vector<std::string>{"a.cfg", "sub/"}));
    EXPECT_EQ(Candidates(FS::HomePath::CompleteFilename("sub/", "config", ".cfg", true, false)), std::vector<std::string>{"sub/c.cfg"});
    EXPECT_EQ(Candidates(FS::HomePath::CompleteFilename("o", "demos", ".dm_86", false, true)), std::vector<std::string>{"one"});
    EXPECT_TRUE(FS::HomePath::CompleteFilename("sub/", "demos", ".dm_86", false, true).empty());
    EXPECT_TRUE(FS::HomePath::CompleteFilename("", "nothere", "", true, false).empty());
}

} // namespace
