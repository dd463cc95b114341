// The bspwriter program: a scene text in, a map file out that the collision map loads as described.
#include <cstring>

#include <gtest/gtest.h>

#include "BspWriter.h"
#include "ProcessRunner.h"
#include "TempDir.h"
#include "collision/cm_local.h"

namespace {

// The rooms have the same y and z ranges and meet at x = 128. The visibility rows are uneven on
// purpose of the checks: room 0 sees itself, room 1 sees both, so swapped rows and columns would
// show.
const char* const SCENE = R"(# two rooms joined by a door, a curve and a mesh
room 0 0   0 0 0   128 128 64
room 1 1   128 0 0   256 128 64   # touches room 0 at x = 128
portal 0 1
vis explicit
visrow 0 0
visrow 1 0 1
patch 3 3  0 0 8  64 0 8  128 0 8  0 64 8  64 64 8  128 64 8  0 128 8  64 128 8  128 128 8
soup 3  140 10 4  200 10 4  200 70 4   0 1 2
entities
{
"classname" "worldspawn"
"perPolyCollision" "1"
}
end
)";

class BspWriterTest : public testing::Test {
protected:
    // The loaded map is global state, so it is cleared after each test, also when an ASSERT left
    // the test early.
    void TearDown() override { CM_ClearMap(); }

    // Since the program is not the client, RunProcess passes these arguments on unchanged.
    TestSupport::ProcessResult Run(const std::vector<std::string>& args) {
        TestSupport::ProcessOptions options;
        options.program = TestSupport::BinPath("bspwriter");
        options.args = args;
        return TestSupport::RunProcess(options);
    }
    TestSupport::TempDir dir;
};

TEST_F(BspWriterTest, WritesTheSceneAsAMap) {
    dir.WriteFile("doors.scene", SCENE);
    // Both rounds write the same file, so the second also covers replacing an existing map.
    for (int version : {46, 47}) {
        SCOPED_TRACE(version);
        TestSupport::ProcessResult result = Run({dir / "doors.scene", dir / "doors.bsp", "--version", std::to_string(version)});
        ASSERT_EQ(result.exitStatus, 0) << result.err;
        std::string bytes = dir.ReadFile("doors.bsp");
        int32_t written;
        // The version is the second 32-bit value of the file, after four leading bytes.
        std::memcpy(&written, bytes.data() + 4, 4);
        EXPECT_EQ(written, version);

        ASSERT_FALSE(CM_TryLoadMapFromMemory("doors", bytes, std::nullopt));
        // The first two points are the centres of room 0 and room 1. The third, at z = 100, lies
        // above the ceiling at 64 and so belongs to no cluster.
        EXPECT_EQ(CM_LeafCluster(CM_PointLeafnum({64, 64, 32})), 0);
        EXPECT_EQ(CM_LeafArea(CM_PointLeafnum({192, 64, 32})), 1);
        EXPECT_EQ(CM_LeafCluster(CM_PointLeafnum({64, 64, 100})), -1);
        // Bit n stands for cluster n: the row "1 0 1" sets bits 0 and 1, which gives 0b11.
        EXPECT_EQ(CM_ClusterPVS(0)[0], 0b01);
        EXPECT_EQ(CM_ClusterPVS(1)[0], 0b11);
        EXPECT_TRUE(cm.perPolyCollision);
        // The patch and the triangle soup make one surface each. The nine patch points all lie at
        // z = 8, so the flat patch needs a single facet.
        ASSERT_EQ(cm.numSurfaces, 2);
        EXPECT_EQ(cm.surfaces[0]->sc->numFacets, 1);
        EXPECT_EQ(cm.surfaces[1]->sc->numFacets, 1);

        // The door is an area-portal brush; the rooms' areas join only through it.
        int portals = 0;
        for (int i = 0; i < cm.numBrushes; i++) portals += cm.brushes[i].contents == CONTENTS_AREAPORTAL;
        EXPECT_EQ(portals, 1);
        EXPECT_FALSE(CM_AreasConnected(0, 1));
    }
}

TEST_F(BspWriterTest, RefusesBadScenesAndArguments) {
    // Each scene breaks one rule, and its message must appear somewhere in stderr. A room takes
    // eight numbers, and "missing number" gives seven. The overlapping rooms share x 32 to 64, the
    // portal rooms leave a gap from 64 to 128, the 3 by 3 patch has 3 of its 27 coordinates, and
    // the fog runs from x 0 to 0.
    const struct {
        const char* name;
        std::string scene;
        const char* message;
    } cases[] = {
        {"unknown statement", "room 0 0 0 0 0 1 1 1\nfloor 3\n", "line 2: unknown statement \"floor\""},
        {"missing number", "room 0 0 0 0 0 1 1\n", "line 1: a number expected"},
        {"overlapping rooms", "room 0 0 0 0 0 64 64 64\nroom 1 1 32 0 0 96 64 64\n", "rooms 0 and 1 overlap"},
        {"portal without contact", "room 0 0 0 0 0 64 64 64\nroom 1 1 128 0 0 192 64 64\nportal 0 1\n", "portal rooms 0 and 1 do not touch"},
        {"unended entities", "entities\n{\n", "entities without \"end\""},
        {"patch short of points", "patch 3 3 0 0 0\n", "line 1: a number expected"},
        {"empty fog", "fog 0 0 0 0 10 10\n", "line 1: fog volume is empty"},
        {"light without reach", "light 0 0 0 0 1 1 1\n", "line 1: light radius must be positive"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dir.WriteFile("bad.scene", c.scene);
        TestSupport::ProcessResult result = Run({dir / "bad.scene", dir / "bad.bsp"});
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    }
    // Status 2 is for a wrong command line, here no arguments or version 45; status 1 is for a
    // scene that is missing or bad.
    EXPECT_EQ(Run({}).exitStatus, 2);
    dir.WriteFile("ok.scene", SCENE);
    EXPECT_EQ(Run({dir / "ok.scene", dir / "ok.bsp", "--version", "45"}).exitStatus, 2);
    EXPECT_EQ(Run({dir / "missing.scene", dir / "ok.bsp"}).exitStatus, 1);
}

// Faces, lights, fog and sky: lightmaps and grid computed from the lights, the fog brush and record,
// and the assets the surfaces name.
TEST_F(BspWriterTest, LightsFacesFogAndSkyWithTheirAssets) {
    // The light stands near the low x end with a reach of 200, and the fog fills the lowest 32
    // units of the room.
    dir.WriteFile("lit.scene", "room 0 0  0 0 0  256 128 128\nvis all\nfaces\nsky 0\nlight 32 64 64  200  1 0.5 0\nfog 0 0 0  256 128 32\n");
    TestSupport::ProcessResult result = Run({dir / "lit.scene", dir / "lit.bsp", "--assets", dir / "pak"});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    for (const char* file : {"scripts/vessar_plaza.shader", "textures/vessar/wall.tga", "textures/vessar/floor.tga",
                             "textures/vessar/env/sky_up.tga", "textures/vessar/clouds.tga"}) {
        // A TGA header takes 18 bytes, so more than that means there is data behind it. A missing
        // file reads as empty and fails too.
        EXPECT_GT(dir.ReadFile(std::string("pak/") + file).size(), 18u) << file;
    }
    EXPECT_NE(dir.ReadFile("pak/scripts/vessar_plaza.shader").find("skyparms textures/vessar/env/sky"), std::string::npos);

    // Builds the same scene inside the test, so that the structures can be examined directly; the
    // file the program wrote is loaded at the end.
    BspWriter::BspData data = BspWriter::Build(BspWriter::ParseScene(dir.ReadFile("lit.scene")));
    // A box room has six faces. One is the sky ceiling, which leaves the five lit ones counted
    // below.
    ASSERT_EQ(data.surfaces.size(), 6u);
    int lit = 0;
    for (const dsurface_t& s : data.surfaces) {
        EXPECT_EQ(s.surfaceType, MST_PLANAR);
        if (s.lightmapNum >= 0) lit++;
        const char* shader = data.shaders[s.shaderNum].shader;
        // Only the sky ceiling is unlit, and only it stays out of the fog bank at the floor.
        bool sky = std::strstr(shader, "sky") != nullptr;
        EXPECT_EQ(s.lightmapNum == -1, sky) << shader;
        EXPECT_EQ(s.fogNum == -1, sky) << shader;
    }
    EXPECT_EQ(lit, 5);
    // The lit faces together fill a single lightmap page.
    EXPECT_EQ(data.lightmaps.size(), static_cast<size_t>(LIGHTMAP_BYTES));
    ASSERT_EQ(data.fogs.size(), 1u);
    // The fog volume is a box, hence six sides.
    EXPECT_EQ(data.brushes[data.fogs[0].brushNum].numSides, 6);
    // Grid over (-16, -16, -16)..(272, 144, 144) at 64 64 128: 5 x 3 x 2 points.
    EXPECT_EQ(data.lightGrid.size(), 5u * 3 * 2 * 8);

    // The floor texel under the light is brighter than the one at the far end, and reddish.
    const dsurface_t* floor = nullptr;
    for (const dsurface_t& s : data.surfaces) {
        if (std::strstr(data.shaders[s.shaderNum].shader, "floor")) floor = &s;
    }
    ASSERT_NE(floor, nullptr);
    // Turns a vertex's lightmap coordinates, fractions of the page, into a pointer to its three
    // colour bytes.
    auto texel = [&](const drawVert_t& v) {
        int x = static_cast<int>(v.lightmap[0] * LIGHTMAP_SIZE), y = static_cast<int>(v.lightmap[1] * LIGHTMAP_SIZE);
        return &data.lightmaps[(static_cast<size_t>(y) * LIGHTMAP_SIZE + x) * 3];
    };
    const drawVert_t* corners = &data.drawVerts[floor->firstVert];
    const drawVert_t* nearLight = &corners[0];
    const drawVert_t* farFromLight = &corners[0];
    // The corners at x = 0 are 96 units from the light, since 32, 64 and 64 are the differences.
    // Those at x = 256 are about 242 away, beyond its reach of 200.
    for (int k = 0; k < 4; k++) {
        if (corners[k].xyz[0] < nearLight->xyz[0]) nearLight = &corners[k];
        if (corners[k].xyz[0] > farFromLight->xyz[0]) farFromLight = &corners[k];
    }
    EXPECT_GT(texel(*nearLight)[0], texel(*farFromLight)[0]);
    // Byte 0 is red and byte 2 is blue; the light's colour is 1 0.5 0.
    EXPECT_GT(texel(*nearLight)[0], texel(*nearLight)[2]);

    ASSERT_FALSE(CM_TryLoadMapFromMemory("lit", dir.ReadFile("lit.bsp"), std::nullopt));
}

} // namespace
