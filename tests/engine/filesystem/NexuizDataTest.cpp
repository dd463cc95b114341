// Debian's nexuiz-data archives, mounted as legacy paks.
#include <filesystem>

#include "FsFixture.h"
#include "framework/CvarSystem.h"

namespace {

const char* NEXUIZ_DATA = "/usr/share/games/nexuiz/data";

class NexuizDataTest : public FsTest::FileSystemTest {};

TEST_F(NexuizDataTest, LegacyArchivesMountAndServeFilesInAnyCase) {
    // Checked before the links are made, since a link to a missing archive would dangle.
    if (!std::filesystem::exists(std::string(NEXUIZ_DATA) + "/data.pk3")) GTEST_SKIP() << "nexuiz-data is not installed";
    for (const char* name : {"data", "textures"}) {
        // Linking under the .lgy extension presents the installed archives as legacy paks without
        // copying them.
        std::filesystem::create_symlink(std::string(NEXUIZ_DATA) + "/" + name + ".pk3", PakDir() + "/" + name + ".lgy");
    }

    Rescan();
    EXPECT_EQ(FS::FindPak("data"), nullptr) << "legacy paks are ignored unless fs_legacypaks is on";

    // The cvar has to be set before Rescan, since paks are accepted or ignored during the scan.
    // TearDown turns it off again.
    Cvar::SetValue("fs_legacypaks", "on");
    Rescan();
    // Loading order decides the position in GetLoadedPaks, so index 0 below is "data".
    FS::PakPath::LoadPak(Available("data"), std::nullopt, "", true, FS::throws);
    FS::PakPath::LoadPak(Available("textures"), std::nullopt, "", true, FS::throws);
    ASSERT_EQ(FS::GetLoadedPaks().size(), 2u);
    EXPECT_EQ(FS::GetLoadedPaks()[0].realChecksum, 0u);
    EXPECT_TRUE(FS::GetLoadedPaks()[0].version.empty());

    // Thousands of entries are mapped; a map is found whatever the letter case.
    EXPECT_GT(FS::GetFileMap().size(), 5000u);
    std::string bsp = FS::PakPath::ReadFile("MAPS/Aggressor.BSP");
    // The exact size depends on the installed archive's content.
    ASSERT_EQ(bsp.size(), 781200u);
    EXPECT_EQ(bsp.substr(0, 4), "IBSP");
    // The pak is named by its link in PakDir, not by the archive the link points to.
    EXPECT_EQ(FS::PakPath::LocateFile("maps/aggressor.bsp")->path, PakDir() + "/data.lgy");

    // Legacy handles serve the same bytes.
    int handle = 0;
    // Opening for reading returns the file's length, here again with letter case ignored.
    EXPECT_EQ(FS_FOpenFileRead("Balance.CFG", &handle), 23867);
    char head[2];
    EXPECT_EQ(FS_Read(head, 2, handle), 2);
    EXPECT_EQ(FS_FCloseFile(handle), 0);

    std::vector<std::string> maps = FS::PakPath::ListFiles("maps");
    EXPECT_NE(std::find(maps.begin(), maps.end(), "aggressor.bsp"), maps.end());
}

} // namespace
