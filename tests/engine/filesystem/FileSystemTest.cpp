// Start-up: resolving the home, library and pak search paths.
#include "FsFixture.h"

#include <filesystem>
#include <sys/stat.h>

namespace {

class FileSystemStartTest : public FsTest::FileSystemTest {};

TEST_F(FileSystemStartTest, CreatesTheHomeTreeAndResolvesPaths) {
    std::string home = root / "new/deeper/home";
    std::filesystem::create_directory_symlink(PakDir(), root / "paklink");
    // Drops what the fixture's own start-up logged, so that the counts below cover this Initialize
    // call alone.
    log.Clear();
    FS::Initialize(home, LibDir(), {FS::Path::Build(LibDir(), "pkg"), root / "missing", PakDir(), root / "paklink",
                                    FS::Path::Build(home, "pkg")});

    struct stat st;
    ASSERT_EQ(stat((home + "/pkg").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mode gives access to the owner alone, and two missing parent directories had to be
    // created on the way.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(FS::GetHomePath(), std::filesystem::canonical(home).string());
    EXPECT_EQ(FS::GetLibPath(), std::filesystem::canonical(LibDir()).string());

    // The missing lib pkg is silent, the missing -pakpath warns once, the link is a duplicate.
    std::vector<std::string> expected = {std::filesystem::canonical(PakDir()).string(), FS::GetHomePath() + "/pkg"};
    // Five candidates shrink to two, kept in the order given. The link resolves to the same
    // canonical path as PakDir, so it isn't searched twice.
    EXPECT_EQ(FS::GetPakPaths(), expected);
    EXPECT_EQ(log.Count("Ignoring path"), 1);
    EXPECT_TRUE(log.Contains("Ignoring path " + (root / "missing") + ": No such file or directory"));
    EXPECT_TRUE(log.Contains("Home path: " + FS::GetHomePath()));
    EXPECT_TRUE(log.Contains("Pak search path: " + expected[0]));
}

TEST_F(FileSystemStartTest, NoSearchPathWarns) {
    log.Clear();
    FS::Initialize(HomeDir(), LibDir(), {});
    // An empty search list is only warned about; start-up goes on.
    EXPECT_TRUE(FS::GetPakPaths().empty());
    EXPECT_TRUE(log.Contains("No pak search paths found"));
}

TEST(FileSystemStartDeathTest, UnresolvableLibPathIsFatal) {
    TestSupport::TempDir dir;
    // EXPECT_EXIT runs the call in a child process, so the exit doesn't end the test run. The home
    // directory can be created, but a missing library directory is not.
    EXPECT_EXIT(FS::Initialize(dir / "home", dir / "nolib", {}), ::testing::ExitedWithCode(1), "");
}

} // namespace
