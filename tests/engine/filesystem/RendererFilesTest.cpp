#include "FsFixture.h"

#include <algorithm>

namespace {

class RendererFilesTest : public FsTest::FileSystemTest {
protected:
    void SetUp() override {
        FsTest::FileSystemTest::SetUp();
        AddZipPak("p_1.vsk", {{"gfx/a.tga", "tga"}, {"gfx/b.TGA", "upper"}, {"gfx/empty.txt", ""}});
        Rescan();
        FS::PakPath::LoadPak(Available("p"), std::nullopt, "", true, FS::throws);
        root.WriteFile("home/gfx/c.tga", "home");
        root.WriteFile("home/gfx/sub/d.tga", "");
    }
    static std::vector<std::string> List(const char* dir, const char* extension) {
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
    EXPECT_EQ(FS_ReadFile("gfx/empty.txt", &buffer), 0);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(static_cast<char*>(buffer)[0], '\0');
    FS_FreeFile(buffer);

    EXPECT_EQ(FS_ReadFile("GFX/A.TGA", &buffer), 3);
    EXPECT_STREQ(static_cast<char*>(buffer), "tga");
    FS_FreeFile(buffer);

    EXPECT_EQ(FS_ReadFile("gfx/c.tga", nullptr), 4);
    for (int i = 1; i < 64; i++) EXPECT_FALSE(FS_handleTable[i].inUse);
    EXPECT_EQ(FS_ReadFile("missing", &buffer), -1);
    EXPECT_EQ(buffer, nullptr);
    FS_FreeFile(nullptr);
}

TEST_F(RendererFilesTest, FileListsFilterByExtension) {
    EXPECT_EQ(List("gfx", ".tga"), (std::vector<std::string>{"a.tga", "c.tga"}));
    EXPECT_EQ(List("gfx", "/"), std::vector<std::string>{"sub"});
    std::vector<std::string> all = List("gfx", nullptr);
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, (std::vector<std::string>{"a.tga", "b.TGA", "c.tga", "empty.txt"}));
    EXPECT_TRUE(List("nowhere", nullptr).empty());
    EXPECT_TRUE(List("../..", nullptr).empty());
    FS_FreeFileList(nullptr);
}

TEST_F(RendererFilesTest, WriteFileGoesStraightToTheTarget) {
    const char data[] = "written";
    FS_WriteFile("shots/new.txt", data, 7);
    EXPECT_EQ(root.ReadFile("home/shots/new.txt"), "written");
    FS_WriteFile("../outside.txt", data, 7);
    EXPECT_TRUE(log.Contains("Failed to write file '../outside.txt': Filename contains invalid characters [../outside.txt]"));
}

} // namespace
