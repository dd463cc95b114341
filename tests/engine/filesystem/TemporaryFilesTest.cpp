// Files written beside their target and renamed over it when whole: on a real full tmpfs the old file
// stays as it was and a new name leaves nothing behind.
#include "FsFixture.h"

#include <cerrno>
#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

#include "FullDisk.h"

namespace {

class TemporaryFilesTest : public FsTest::FileSystemTest {
protected:
    bool Exists(const std::string& relative) const { return std::filesystem::exists(root / relative); }
};

TEST_F(TemporaryFilesTest, AWholeWriteReplacesItsTargetAndLeavesNoTemporaryFile) {
    root.WriteFile("home/a/x.bin", "old");
    root.WriteFile("home/a/x.bin.tmp", "left by an earlier run, and longer");
    FS::RawPath::WriteFile(root / "home/a/x.bin", "new", 3);
    EXPECT_EQ(root.ReadFile("home/a/x.bin"), "new");
    EXPECT_FALSE(Exists("home/a/x.bin.tmp"));

    // An owner-only file is made afresh, whatever mode a leftover had.
    root.WriteFile("home/key.tmp", "leftover");
    ASSERT_EQ(chmod((root / "home/key.tmp").c_str(), 0644), 0);
    FS::File key = FS::RawPath::OpenTemporary(root / "home/key", FS::throws, true);
    struct stat st;
    ASSERT_EQ(fstat(fileno(key.GetHandle()), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    FS::RawPath::CommitTemporary(key, root / "home/key");
    EXPECT_EQ(root.ReadFile("home/key"), "");

    FS::HomePath::WriteFile("b/c/y.bin", "y", 1);
    EXPECT_EQ(root.ReadFile("home/b/c/y.bin"), "y");
    std::error_code err;
    FS::HomePath::WriteFile("../y.bin", "y", 1, err);
    EXPECT_TRUE(err);
    EXPECT_FALSE(Exists("y.bin.tmp"));
}

TEST_F(TemporaryFilesTest, AFullDiskKeepsTheOldFileAndReportsTheSystemsError) {
    TestSupport::FullDisk disk(HomeDir() + "/full");
    if (!disk.Mounted()) GTEST_SKIP() << "no tmpfs: " << disk.Error();
    const std::string old = "a whole old file";
    root.WriteFile("home/full/old.png", old);
    ASSERT_TRUE(disk.Fill());
    const std::string data(64 * 1024, 'x');

    for (const char* name : {"full/old.png", "full/new.png"}) {
        SCOPED_TRACE(name);
        std::error_code err;
        FS::HomePath::WriteFile(name, data.data(), data.size(), err);
        EXPECT_EQ(err.value(), ENOSPC);
        EXPECT_EQ(err.message(), "No space left on device");
        EXPECT_FALSE(Exists(std::string("home/") + name + ".tmp"));
    }
    EXPECT_EQ(root.ReadFile("home/full/old.png"), old);
    EXPECT_FALSE(Exists("home/full/new.png"));

    // A legacy handle through a temporary file: the first failed write is what closing reports.
    int handle = FS_FOpenFileWrite("full/old.png", true);
    ASSERT_NE(handle, 0);
    for (int i = 0; i < 4; i++) FS_Write(data.data(), static_cast<int>(data.size()), handle);
    std::string failure;
    EXPECT_EQ(FS_FCloseFile(handle, failure), -1);
    EXPECT_EQ(failure, "Failed to replace file " + HomeDir() + "/full/old.png: No space left on device");
    EXPECT_EQ(root.ReadFile("home/full/old.png"), old);
    EXPECT_FALSE(Exists("home/full/old.png.tmp"));

    // A move from another file system copies beside the target before it replaces it.
    root.WriteFile("home/moving.png", data);
    std::error_code err;
    FS::HomePath::MoveFile("full/old.png", "moving.png", err);
    EXPECT_EQ(err.value(), ENOSPC);
    EXPECT_EQ(root.ReadFile("home/full/old.png"), old);
    EXPECT_FALSE(Exists("home/full/old.png.tmp"));
    EXPECT_EQ(root.ReadFile("home/moving.png"), data);
}

} // namespace
