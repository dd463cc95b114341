// The built-in map as the renderer loads it from its generated pak: lit faces, the arch and the pillar,
// the fog bank and the sky, with the materials of its own shader script.
#include "RendererFixture.h"
#include "WorldFixture.h"
#include "filesystem/FileSystem.h"

namespace WorldTest {
namespace {

class Plaza : public World {
protected:
    static void SetUpTestSuite() {
        // The map pak must be mounted before the renderer starts, so its script is read.
        FS::PakInfo pak;
        pak.name = "map-plaza";
        pak.type = FS::PakType::ZIP;
        pak.path = std::string(VESSAR_BIN_DIR) + "/pkg/map-plaza_0.54.1.vsk";
        FS::PakPath::LoadPak(pak, std::nullopt, "", false);
        World::SetUpTestSuite();
    }
    void TearDown() override {
        Log::SetTarget(Log::TargetId::TTY_CONSOLE, nullptr);
        R_ModelInit();
    }
};

TEST_F(Plaza, LoadsLitWithItsArchPillarFogAndSky) {
    lines.Clear();
    ASSERT_EQ(TestSupport::DropMessage([] { RE_LoadWorldMap("maps/plaza.bsp"); }), std::nullopt);
    const world_t* w = renderState.world;
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(lines.Contains("...loaded 10 faces, 1 meshes, 1 trisurfs, 0 flares 0 foliages"));
    EXPECT_TRUE(lines.Contains("2 fog volumes loaded"));
    EXPECT_TRUE(lines.Contains("light grid points created"));
    EXPECT_FALSE(lines.Contains("light grid mismatch"));
    EXPECT_EQ(renderState.lightmaps.size(), 2u);  // one page, made twice
    EXPECT_EQ(renderState.worldLight, MAP);
    EXPECT_NE(renderState.skyboxSurface, nullptr);

    int sky = 0, fogged = 0, lit = 0;
    for (int i = 0; i < w->numSurfaces; i++) {
        const worldSurface_t& s = w->surfaces[i];
        EXPECT_FALSE(s.shader->defaultShader) << s.shader->name;
        if (s.shader->isSky) sky++;
        if (s.fogIndex > 0) fogged++;
        if (s.lightmapNum >= 0) lit++;
    }
    EXPECT_EQ(sky, 1);
    EXPECT_GT(fogged, 0);
    EXPECT_EQ(lit, 9);
    EXPECT_EQ(*w->surfaces[0].data, SF_GRID);
    EXPECT_EQ(*w->surfaces[1].data, SF_TRIANGLES);
    EXPECT_TRUE(w->fogs[1].hasSurface);
    EXPECT_NE(w->vbo, nullptr);

    // Under the warm light of the west room it is brighter than in the far corner of the east room.
    float near[3] = {-256, 0, 128}, far[3] = {500, 240, 16}, ambient[3], directed[3], direction[3];
    ASSERT_EQ(R_LightForPoint(near, ambient, directed, direction), 1);
    float bright = ambient[0] + directed[0];
    ASSERT_EQ(R_LightForPoint(far, ambient, directed, direction), 1);
    EXPECT_GT(bright, ambient[0] + directed[0]);

    const float west[3] = {-384, -128, 24}, east[3] = {384, 128, 24};
    EXPECT_TRUE(R_inPVS(west, east));
    EXPECT_GT(RE_RegisterModel("*0"), 0);
}

} // namespace
} // namespace WorldTest
