// Every map of Debian's nexuiz-data loads into the renderer's world without a drop, and the counts the
// load logs agree with a reader of the lumps written here.
#include <filesystem>

#include "RendererFixture.h"
#include "WorldFixture.h"
#include "filesystem/FileSystem.h"

namespace WorldTest {
namespace {


// Checks loaded maps against an independent count of their lumps. For each map the test starts a
// renderer, loads the world, compares the logged counts with those taken from the raw file, and
// shuts the renderer down again. A second test puts one replaced lightmap ahead of the game's paks
// and reads the texture back from GL.
int32_t ReadInt(const std::string& bytes, size_t offset) {
    int32_t v;
    // Copying the bytes avoids an unaligned read. Nothing checks the range, so offset + 4 must lie
    // within bytes.
    std::memcpy(&v, bytes.data() + offset, 4);
    return v;
}

struct Counts {
    // Indexed by the surface type itself, 1 to 5, so slot 0 stays 0.
    int kinds[6] = {};
    int fogs = 0;
    int gridPoints = 0;
};

// The lump directory starts at byte 8 with an offset and a length per lump, 8 bytes in all. Lump
// 13 therefore has its offset at byte 112 and its length at 116.
Counts CountLumps(const std::string& bytes) {
    auto offset = [&](int lump) { return static_cast<size_t>(ReadInt(bytes, 8 + 8 * lump)); };
    auto length = [&](int lump) { return ReadInt(bytes, 8 + 8 * lump + 4); };
    Counts counts;
    for (int i = 0; i < length(13) / 104; i++) {
        int kind = ReadInt(bytes, offset(13) + 104 * i + 8);
        if (kind >= 1 && kind <= 5) counts.kinds[kind]++;
    }
    // One more than the lump holds, so a map without fog gives 1 and the caller then expects no
    // fog line.
    counts.fogs = length(12) / 72 + 1;
    counts.gridPoints = length(15) / 8;
    return counts;
}

class NexuizWorlds : public RendererTest::RendererFixture {};

TEST_F(NexuizWorlds, EveryMapLoads) {
    if (!NexuizInstalled()) GTEST_SKIP() << "nexuiz-data is not installed";
    // Static because the log is given its address, and an ASSERT can return before the target is
    // reset.
    static TestSupport::CapturedLines lines;
    Log::SetTarget(Log::TargetId::TTY_CONSOLE, &lines);
    Cvar::SetValue("logs.level.default", "debug");
    MountNexuiz();
    std::vector<std::string> maps;
    for (const std::string& file : FS::PakPath::ListFiles("maps")) {
        // The size check keeps size() - 4 from wrapping around on short names.
        if (file.size() > 4 && file.compare(file.size() - 4, 4, ".bsp") == 0) maps.push_back("maps/" + file);
    }
    EXPECT_GE(maps.size(), 39u);

    for (const std::string& map : maps) {
        SCOPED_TRACE(map);
        ASSERT_TRUE(Start({{"r_lazyShaders", "2"}}));
        // Cleared after Start, so that only lines from this map's load can match.
        lines.Clear();
        std::optional<std::string> drop = TestSupport::DropMessage([&] { RE_LoadWorldMap(map.c_str()); });
        EXPECT_EQ(drop, std::nullopt);
        if (!drop) {
            Counts expected = CountLumps(FS::PakPath::ReadFile(map));
            const int* k = expected.kinds;
            EXPECT_TRUE(lines.Contains(Str::Sprintf("...loaded %d faces, %i meshes, %i trisurfs, %i flares %i foliages", k[1], k[2], k[3], k[4], k[5])));
            if (expected.fogs > 1) {
                EXPECT_TRUE(lines.Contains(Str::Sprintf("%i fog volumes loaded", expected.fogs)));
            }
            // After a mismatch the logged count need not follow from the lump's length, so it is
            // not compared.
            if (!lines.Contains("light grid mismatch")) {
                EXPECT_TRUE(lines.Contains(Str::Sprintf("%i light grid points created", expected.gridPoints)));
            }
            EXPECT_TRUE(lines.Contains("Processed "));
            EXPECT_FALSE(lines.Contains("no lightmap files found"));
            ASSERT_NE(renderState.world, nullptr);
            const float origin[3] = {0, 0, 0};
            // The result is ignored; the call only has to run on the loaded world.
            R_inPVS(origin, origin);
        }
        re->Shutdown(true);
        re = nullptr;
        Hunk_Clear();
    }
    Log::SetTarget(Log::TargetId::TTY_CONSOLE, nullptr);
    Cvar::SetValue("logs.level.default", "notice");
    FS::PakPath::ClearPaks();
}

// A map's first lightmap file replaced by solid red in a pak searched first: the world's first
// lightmap image is that red.
TEST_F(NexuizWorlds, ExternalLightmapsComeFromThePaks) {
    if (!NexuizInstalled()) GTEST_SKIP() << "nexuiz-data is not installed";
    FS::PakPath::ClearPaks();
    TestSupport::TempDir dir;
    dir.WriteFile("red/maps/accident/lm_0000.tga", BspWriter::EncodeTga(4, 4, [](int, int) { return std::array<uint8_t, 3>{255, 0, 0}; }));
    FS::PakInfo red;
    red.name = "red";
    red.type = FS::PakType::DIR;
    red.path = dir / "red/";
    // Loaded before the game's paks so that its lm_0000.tga is found first.
    FS::PakPath::LoadPak(red, std::nullopt, "", false);
    MountNexuiz();
    ASSERT_TRUE(Start({{"r_lazyShaders", "2"}}));
    ASSERT_EQ(TestSupport::DropMessage([] { RE_LoadWorldMap("maps/accident.bsp"); }), std::nullopt);
    ASSERT_GE(renderState.lightmaps.size(), 2u);
    const Image* image = renderState.lightmaps[0];
    glBindTexture(image->type, image->texnum);
    std::vector<uint8_t> texels(static_cast<size_t>(image->uploadWidth) * image->uploadHeight * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(image->type, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    glBindTexture(image->type, 0);
    ASSERT_FALSE(texels.empty());
    // Only the first texel's red, green and blue are compared; alpha is left out.
    EXPECT_EQ((std::vector<uint8_t>(texels.begin(), texels.begin() + 3)), (std::vector<uint8_t>{255, 0, 0}));
    // The second file is the map's own.
    EXPECT_NE(std::string(renderState.lightmaps[1]->name).find("lm_0001"), std::string::npos);
    FS::PakPath::ClearPaks();
}

} // namespace
} // namespace WorldTest
