/*
 * Checks the C-style functions that read a whole file, list a directory and write a file. The
 * fixture loads one pak and adds files to the home directory, so reads and lists have to draw on
 * both. Buffers and lists belong to the caller, who returns them through the matching free
 * function. Failures show up as return values, not exceptions.
 */
#include "FsFixture.h"

#include <algorithm>
#include <filesystem>

#include "FullDisk.h"

namespace {

class RendererFilesTest : public FsTest::FileSystemTest {
protected:
    void SetUp() override {
        FsTest::FileSystemTest::SetUp();
        AddZipPak("p_1.vsk", {{"gfx/a.tga", "tga"}, {"gfx/b.TGA", "upper"}, {"gfx/empty.txt", ""}});
        // The order matters: the archive is written, the rescan picks it up, and then Available
        // can look it up for LoadPak.
        Rescan();
        FS::PakPath::LoadPak(Available("p"), std::nullopt, "", true, FS::throws);
        root.WriteFile("home/gfx/c.tga", "home");
        root.WriteFile("home/gfx/sub/d.tga", "");
    }
    static std::vector<std::string> List(const char* dir, const char* extension) {
        // Starting at -1 exposes a call that leaves count unset. The list ends with a null
        // pointer, and the names are copied before it is freed.
        int count = -1;
        char** list = FS_GetFileList(dir, extension, &count);
        std::vector<std::string> names;
        for (char** name = list; *name; name++) names.emplace_back(*name);
        EXPECT_EQ(count, static_cast<int>(names.size()));
        FS_FreeFileList(list);
        return names;
    }
};

TEST_F(RendererFilesTest, ReadFileGivesATerminatedBuffer) {
    void* buffer = nullptr;
    // An empty file still yields a buffer holding the terminator, which sets it apart from a
    // missing file: -1 and a null buffer.
    EXPECT_EQ(FS_ReadFile("gfx/empty.txt", &buffer), 0);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(static_cast<char*>(buffer)[0], '\0');
    FS_FreeFile(buffer);

    EXPECT_EQ(FS_ReadFile("GFX/A.TGA", &buffer), 3);
    EXPECT_STREQ(static_cast<char*>(buffer), "tga");
    FS_FreeFile(buffer);

    // A null buffer asks for the length alone. The loop then checks that the reads so far left no
    // handle open.
    EXPECT_EQ(FS_ReadFile("gfx/c.tga", nullptr), 4);
    for (int i = 1; i < 64; i++) EXPECT_FALSE(FS_handleTable[i].inUse);
    EXPECT_EQ(FS_ReadFile("missing", &buffer), -1);
    // buffer still held the pointer freed above, so the failed read must have reset it.
    EXPECT_EQ(buffer, nullptr);
    FS_FreeFile(nullptr);
}

TEST_F(RendererFilesTest, FileListsFilterByExtension) {
    // The extension match is case-sensitive, which drops b.TGA, and d.tga is missing because
    // subdirectories are not searched.
    EXPECT_EQ(List("gfx", ".tga"), (std::vector<std::string>{"a.tga", "c.tga"}));
    EXPECT_EQ(List("gfx", "/"), std::vector<std::string>{"sub"});
    std::vector<std::string> all = List("gfx", nullptr);
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, (std::vector<std::string>{"a.tga", "b.TGA", "c.tga", "empty.txt"}));
    EXPECT_TRUE(List("nowhere", nullptr).empty());
    EXPECT_TRUE(List("../..", nullptr).empty());
    FS_FreeFileList(nullptr);
}

TEST_F(RendererFilesTest, WriteFileReplacesItsTargetOnlyWhenWhole) {
    const char data[] = "written";
    EXPECT_TRUE(FS_WriteFile("shots/new.txt", data, 7));
    EXPECT_EQ(root.ReadFile("home/shots/new.txt"), "written");
    EXPECT_FALSE(std::filesystem::exists(root / "home/shots/new.txt.tmp"));
    EXPECT_FALSE(FS_WriteFile("../outside.txt", data, 7));
    EXPECT_TRUE(log.Contains("Failed to write file '../outside.txt': Filename contains invalid characters [../outside.txt]"));

    TestSupport::FullDisk disk(HomeDir() + "/full");
    if (!disk.Mounted()) GTEST_SKIP() << "no tmpfs: " << disk.Error();
    // The old picture has to be written before Fill uses up the space.
    root.WriteFile("home/full/shot.png", "a valid picture");
    ASSERT_TRUE(disk.Fill());
    const std::string picture(64 * 1024, 'p');
    EXPECT_FALSE(FS_WriteFile("full/shot.png", picture.data(), static_cast<int>(picture.size())));
    EXPECT_TRUE(log.Contains("Failed to write file 'full/shot.png': No space left on device"));
    EXPECT_EQ(root.ReadFile("home/full/shot.png"), "a valid picture");
    EXPECT_FALSE(std::filesystem::exists(root / "home/full/shot.png.tmp"));
}

} // namespace
