/*
 * Exercises the integer file handles, which index FS_handleTable: 0 means no file and slots 1 to
 * 63 can be handed out. A handle reads from a loaded pak or works on a stream below the home path.
 * Misuse of a handle raises a drop, while trouble with a file shows in the return value or the
 * log. Each handle has an owner, and closing everything an owner holds differs from closing a
 * handle normally, because pending replacements are thrown away.
 */
#include "FsFixture.h"

#include <filesystem>

namespace {

class LegacyHandlesTest : public FsTest::FileSystemTest {
protected:
    void SetUp() override {
        FsTest::FileSystemTest::SetUp();
        // The entry both.txt also exists in the home path with other content, so what is read
        // tells which source won.
        AddZipPak("p_1.vsk", {{"Pak/File.txt", "0123456789"}, {"both.txt", "from pak"}});
        Rescan();
        FS::PakPath::LoadPak(Available("p"), std::nullopt, "", true, FS::throws);
        root.WriteFile("home/both.txt", "from home");
        root.WriteFile("home/Home.txt", "home file");
    }
    int OpenRead(const char* path) {
        // A value that is no valid handle, so a call that left the variable untouched would be
        // noticed.
        int handle = -7;
        FS_FOpenFileRead(path, &handle);
        return handle;
    }
};

TEST_F(LegacyHandlesTest, BadHandlesDrop) {
    // Closing handle 0 is accepted and does nothing, whereas reading from it drops.
    EXPECT_EQ(FS_FCloseFile(0), 0);
    char buffer[4];
    EXPECT_DROP(FS_Read(buffer, 4, 0), "FS_CheckHandle: closed handle");
    // 64 is one past the last slot, and -1 below is one before the first.
    EXPECT_DROP(FS_Seek(64, 0, 0), "FS_CheckHandle: invalid handle");
    EXPECT_DROP(FS_FTell(-1), "FS_CheckHandle: invalid handle");
    int handle = OpenRead("pak/file.txt");
    EXPECT_DROP(FS_Write("x", 1, handle), "FS_CheckHandle: writing to file in pak");
    EXPECT_DROP(FS_Read(buffer, -1, handle), "FS_Read: invalid length");
    EXPECT_DROP(FS_Seek(handle, 0, 3), "Bad origin in FS_Seek");
    EXPECT_DROP(FS_CheckHandleOwner(handle, 1), "VM 1 tried to access file handle it doesn't own");
    // Handle 0 passes for any module, and a newly opened handle belongs to owner 0 until
    // FS_SetHandleOwner changes it.
    FS_CheckHandleOwner(0, 2);
    FS_CheckHandleOwner(handle, 0);
    EXPECT_EQ(FS_FCloseFile(handle), 0);
}

TEST_F(LegacyHandlesTest, SixtyThreeSlotsLowestFirst) {
    std::vector<int> handles;
    for (int i = 0; i < 63; i++) handles.push_back(OpenRead("Home.txt"));
    for (int i = 0; i < 63; i++) EXPECT_EQ(handles[i], i + 1);
    // The 64th open finds no slot, since slot 0 is not given out.
    EXPECT_DROP(OpenRead("Home.txt"), "FS_AllocHandle: none free");
    FS_FCloseFile(1);
    FS_FCloseFile(3);
    // Of the free slots 1 and 3 the lowest is taken first, and reading and writing draw from the
    // same table.
    EXPECT_EQ(OpenRead("Home.txt"), 1);
    EXPECT_EQ(FS_FOpenFileWrite("w.txt"), 3);
    for (int handle = 1; handle < 64; handle++) FS_FCloseFile(handle);
    EXPECT_FALSE(FS_handleTable[5].inUse);
}

TEST_F(LegacyHandlesTest, OpenForReadingPrefersPaksAndTellsExistence) {
    // With a null handle pointer the call answers 1 or 0 for existence instead of a length, and
    // takes no slot.
    EXPECT_EQ(FS_FOpenFileRead("both.txt", nullptr), 1);
    EXPECT_EQ(FS_FOpenFileRead("Home.txt", nullptr), 1);
    EXPECT_EQ(FS_FOpenFileRead("nothing.txt", nullptr), 0);
    EXPECT_FALSE(FS_handleTable[1].inUse);

    char buffer[32] = {};
    int handle = 0;
    // The length alone tells the source: "from pak" has 8 bytes, "from home" has 9.
    EXPECT_EQ(FS_FOpenFileRead("both.txt", &handle), 8);
    EXPECT_EQ(FS_Read(buffer, sizeof(buffer), handle), 8);
    EXPECT_EQ(std::string(buffer, 8), "from pak");
    FS_FCloseFile(handle);

    EXPECT_EQ(FS_FOpenFileRead("PAK/FILE.TXT", &handle), 10);
    FS_FCloseFile(handle);
    // Pak names match in any case, but the home path follows the disk, where the file is Home.txt.
    // A failed open gives -1 and sets the handle to 0.
    EXPECT_EQ(FS_FOpenFileRead("home.txt", &handle), -1);
    EXPECT_EQ(handle, 0);
    EXPECT_EQ(FS_FOpenFileRead("../secret", &handle), -1);
    EXPECT_EQ(handle, 0);
}

TEST_F(LegacyHandlesTest, PakHandleReadsAndSeeks) {
    int handle = OpenRead("pak/file.txt");
    char buffer[16] = {};
    EXPECT_EQ(FS_Read(buffer, 4, handle), 4);
    EXPECT_EQ(FS_FTell(handle), 4);
    // Origin 0 counts from the current position, 1 from the end and 2 from the start, unlike
    // SEEK_SET and its kin: 4 + 2 = 6 here, then 5 from the start leaves five bytes to read.
    EXPECT_EQ(FS_Seek(handle, 2, 0), 0);
    EXPECT_EQ(FS_FTell(handle), 6);
    EXPECT_EQ(FS_Seek(handle, 5, 2), 0);
    EXPECT_EQ(FS_FTell(handle), 5);
    EXPECT_EQ(FS_Read(buffer, 16, handle), 5);
    EXPECT_EQ(std::string(buffer, 5), "56789");
    EXPECT_EQ(FS_Read(buffer, 16, handle), 0);
    EXPECT_EQ(FS_Seek(handle, 0, 1), 0);
    EXPECT_EQ(FS_Read(buffer, 16, handle), 0);
    // Seeking beyond the end succeeds, and the read after it returns 0 bytes.
    EXPECT_EQ(FS_Seek(handle, 100, 1), 0);
    EXPECT_EQ(FS_Read(buffer, 16, handle), 0);
    FS_FCloseFile(handle);
}

TEST_F(LegacyHandlesTest, StreamHandleWritesSeeksAndPrints) {
    int handle = FS_FOpenFileWrite("out/log.txt");
    ASSERT_GT(handle, 0);
    EXPECT_EQ(FS_Write("abcdef", 6, handle), 6);
    EXPECT_EQ(FS_Seek(handle, 2, 2), 0);
    EXPECT_EQ(FS_FTell(handle), 2);
    // One before the end of six bytes is position 5, so the text printed next overwrites the "f".
    EXPECT_EQ(FS_Seek(handle, -1, 1), 0);
    EXPECT_EQ(FS_FTell(handle), 5);
    FS_Printf(handle, "%s", std::string(5000, 'z'));
    EXPECT_EQ(FS_FCloseFile(handle), 0);
    std::string written = root.ReadFile("home/out/log.txt");
    // FS_Printf cuts its text at 4095 characters, so the 5000 become 4095 after the five bytes
    // kept.
    EXPECT_EQ(written.size(), 5u + 4095u);
    EXPECT_EQ(written.substr(0, 5), "abcde");

    EXPECT_EQ(FS_FOpenFileWrite("../escape.txt"), 0);
    EXPECT_TRUE(log.Contains("Failed to open '../escape.txt' for writing: Filename contains invalid characters"));
    EXPECT_EQ(FS_Delete("out/log.txt"), 0);
    EXPECT_FALSE(FS::HomePath::FileExists("out/log.txt"));
    // Deleting a missing file also returns 0; the failure shows only in the log.
    EXPECT_EQ(FS_Delete("out/log.txt"), 0);
    EXPECT_TRUE(log.Contains("Failed to delete file 'out/log.txt': "));
}

TEST_F(LegacyHandlesTest, TemporaryFileReplacesTargetOnClose) {
    root.WriteFile("home/config/x.cfg", "old");
    // The second argument sends the writes to config/x.cfg.tmp, which takes the target's place
    // when the handle is closed.
    int handle = FS_FOpenFileWrite("config/x.cfg", true);
    FS_Printf(handle, "new %d", 1);
    // Small writes wait in the stdio buffer, so without the flush the temporary file could still
    // look empty to ReadFile.
    fflush(FS_handleTable[handle].stream.GetHandle());
    EXPECT_EQ(root.ReadFile("home/config/x.cfg"), "old");
    EXPECT_EQ(root.ReadFile("home/config/x.cfg.tmp"), "new 1");
    EXPECT_EQ(FS_FCloseFile(handle), 0);
    EXPECT_EQ(root.ReadFile("home/config/x.cfg"), "new 1");
    EXPECT_FALSE(std::filesystem::exists(root / "home/config/x.cfg.tmp"));
}

// /dev/full fails every write without relying on permissions (CI runs as root).
TEST_F(LegacyHandlesTest, FailedWriteKeepsTheOldTarget) {
    root.WriteFile("home/config/x.cfg", "old");
    // Opening the temporary file follows this link, so the writes go to the full device.
    std::filesystem::create_symlink("/dev/full", root / "home/config/x.cfg.tmp");
    int handle = FS_FOpenFileWrite("config/x.cfg", true);
    ASSERT_GT(handle, 0);
    // Large enough to overflow an ordinary stdio buffer, so the error already shows in FS_Write
    // and not just at close.
    std::string text(100000, 'x');
    EXPECT_EQ(FS_Write(text.data(), static_cast<int>(text.size()), handle), 0);
    EXPECT_EQ(FS_FCloseFile(handle), -1);
    EXPECT_TRUE(log.Contains("Failed to replace file " + HomeDir() + "/config/x.cfg: No space left on device"));
    EXPECT_EQ(root.ReadFile("home/config/x.cfg"), "old");
    EXPECT_FALSE(std::filesystem::is_symlink(root / "home/config/x.cfg"));
    // The slot is freed even though the close failed, and the temporary link is gone as well.
    EXPECT_FALSE(FS_handleTable[handle].inUse);
}

TEST_F(LegacyHandlesTest, ModuleTeardownAbandonsItsHandles) {
    root.WriteFile("home/game/save.dat", "old");
    int pending = FS_FOpenFileWrite("game/save.dat", true);
    int plain = OpenRead("Home.txt");
    int engine = OpenRead("both.txt");
    FS_SetHandleOwner(pending, 1);
    FS_SetHandleOwner(plain, 1);
    FS_Write("new", 3, pending);
    // Raises the log detail just before the messages to be checked; SetUp puts the level back to
    // debug for the next test.
    Cvar::SetValue("logs.level.fs", "verbose");
    // The half-written save must not replace the old one, so its temporary file is deleted, not
    // moved into place as FS_FCloseFile would do. The handle in engine still has owner 0 and stays
    // open.
    FS_CloseAllOwnerHandles(1);
    EXPECT_TRUE(log.Contains("Closed 2 outstanding handles for owner 1"));
    EXPECT_EQ(root.ReadFile("home/game/save.dat"), "old");
    EXPECT_FALSE(std::filesystem::exists(root / "home/game/save.dat.tmp"));
    EXPECT_FALSE(FS_handleTable[pending].inUse);
    EXPECT_FALSE(FS_handleTable[plain].inUse);
    EXPECT_TRUE(FS_handleTable[engine].inUse);
    FS_CloseAllOwnerHandles(2);
    EXPECT_TRUE(log.Contains("Closed 0 outstanding handles for owner 2"));
    FS_FCloseFile(engine);
}

TEST_F(LegacyHandlesTest, SizeLimitOnSparseFiles) {
    for (auto [name, size] : {std::pair<const char*, uint64_t>{"limit.bin", 1000000000}, {"over.bin", 1000000001}}) {
        root.WriteFile(std::string("home/") + name, "");
        // Extending an empty file makes it sparse, so the gigabyte takes up almost no disk space.
        std::filesystem::resize_file(root / (std::string("home/") + name), size);
    }
    int handle = 0;
    // The limit is inclusive: 1000000000 bytes open, one more is refused.
    EXPECT_EQ(FS_FOpenFileRead("limit.bin", &handle), 1000000000);
    EXPECT_GT(handle, 0);
    FS_FCloseFile(handle);
    EXPECT_EQ(FS_FOpenFileRead("over.bin", &handle), -1);
    EXPECT_EQ(handle, 0);
    EXPECT_TRUE(log.Contains("FS_FOpenFileRead: Failed to open 'over.bin' for reading: size 1000000001 is too large"));
    // The refused open must not leave its slot taken.
    for (int i = 1; i < 64; i++) EXPECT_FALSE(FS_handleTable[i].inUse) << i;
}

} // namespace
