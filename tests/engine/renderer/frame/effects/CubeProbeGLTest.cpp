// "buildcubemaps" on a bspwriter map: probes placed one per 256-unit cell region, each rendered into
// an "_autoCube%d" cube image, the notices printed; and the nearest-probe lookups of the hash.
#include <algorithm>

#include "LogCapture.h"
#include "framework/CommandSystem.h"
#include "renderer/frame/world/tr_cubemaps.h"
#include "assets/world/WorldFixture.h"

namespace WorldTest {
namespace {

class CubeProbes : public World {
protected:
    void TearDown() override {
        R_ShutdownCubeProbes();
        World::TearDown();
    }
    // Room centres 128 apart in one cell, and a third room across the cell border at x 256.
    static BspWriter::BspData Rooms(bool third) {
        BspWriter::Scene scene = TwoRooms();
        scene.faces = true;
        if (third) {
            scene.rooms.push_back({{256, 0, 0}, {384, 128, 64}, 2, 2});
            scene.visibleClusters = {{0}, {0, 1}, {1, 2}};
        }
        return BspWriter::Build(scene);
    }
};

// How many faces of the probe's cube image hold what the probe saw (the room) rather than the fill of
// the capture buffer, or nothing at all (a face never uploaded reads as the zeros it starts with).
int SeenFaces(const cubemapProbe_t& probe) {
    const int size = r_cubeProbeSize.Get();
    GL_Bind(probe.cubemap);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    int seen = 0;
    for (int f = 0; f < 6; f++) {
        std::vector<uint8_t> face(size_t(size) * size * 4);
        glGetTexImage(GL_TEXTURE_CUBE_MAP_POSITIVE_X + f, 0, GL_RGBA, GL_UNSIGNED_BYTE, face.data());
        bool allFill = std::all_of(face.begin(), face.end(), [](uint8_t b) { return b == 255; });
        bool empty = std::all_of(face.begin(), face.end(), [](uint8_t b) { return b == 0; });
        if (!allFill && !empty) seen++;
    }
    return seen;
}

TEST_F(CubeProbes, BuildCubeMapsRendersOneImagePerProbe) {
    ASSERT_EQ(Load(Rooms(false)), std::nullopt);
    TestSupport::CapturedLog log;
    Cmd::ExecuteCommand("buildcubemaps");
    ASSERT_EQ(cubeProbes.probes.size(), 1u) << testing::PrintToString(log.Lines());
    EXPECT_TRUE(log.Contains("...pre-rendering 1 cubemaps"));
    EXPECT_TRUE(log.Contains("Cubemap probes pre-rendering time of 1 cubes = "));

    const cubemapProbe_t& probe = *cubeProbes.probes[0];
    ASSERT_NE(probe.cubemap, nullptr);
    EXPECT_STREQ(probe.cubemap->name, "_autoCube0");
    EXPECT_EQ(probe.cubemap->type, GLenum(GL_TEXTURE_CUBE_MAP));
    EXPECT_EQ(probe.cubemap->width, r_cubeProbeSize.Get());
    EXPECT_EQ(SeenFaces(probe), 6);
    EXPECT_EQ(tr.cubeProbeReadBack, nullptr);

    // Again: the old probes are replaced.
    Cmd::ExecuteCommand("buildcubemaps");
    EXPECT_EQ(cubeProbes.probes.size(), 1u);
}

TEST_F(CubeProbes, ACellBorderSeparatesProbesAndLookupsStayInTheBucket) {
    ASSERT_EQ(Load(Rooms(true)), std::nullopt);
    R_BuildCubeMaps();
    ASSERT_EQ(cubeProbes.probes.size(), 2u);
    EXPECT_NE(R_CubeProbeHash(cubeProbes.probes[0]->origin), R_CubeProbeHash(cubeProbes.probes[1]->origin));

    cubemapProbe_t* room0 = cubeProbes.probes[0]->origin.x < 128 ? cubeProbes.probes[0] : cubeProbes.probes[1];
    cubemapProbe_t *nearest = nullptr, *second = nullptr;
    const Vec3f inRoom0{10, 10, 10};
    R_FindTwoNearestCubeMaps(&inRoom0, &nearest, &second);
    EXPECT_EQ(nearest, room0);
    EXPECT_EQ(second, nullptr);
    const Vec3f farAway{5000, 5000, 5000};
    R_FindTwoNearestCubeMaps(&farAway, &nearest, &second);
    EXPECT_EQ(nearest, nullptr);
    EXPECT_EQ(second, nullptr);

    // Two probes in one bucket: nearer first; one at exactly the nearest distance is never second.
    cubemapProbe_t a{{100, 10, 10}, nullptr}, b{{40, 10, 10}, nullptr}, c{{-20, 10, 10}, nullptr};
    std::vector<cubemapProbe_t*>& bucket = cubeProbes.hashTable[size_t(R_CubeProbeHash(inRoom0))];
    const std::vector<cubemapProbe_t*> saved = bucket;
    bucket = {&a, &b, &c};
    R_FindTwoNearestCubeMaps(&inRoom0, &nearest, &second);
    EXPECT_EQ(nearest, &b);
    EXPECT_EQ(second, &a);
    bucket = saved;
}

TEST_F(CubeProbes, WithoutAWorldOrWithAnOversizeProbeNothingIsBuilt) {
    TestSupport::CapturedLog log;
    R_BuildCubeMaps();
    EXPECT_TRUE(cubeProbes.probes.empty());
    ASSERT_EQ(Load(Rooms(false)), std::nullopt);
    const int max = glConfig2.maxCubeMapTextureSize;
    glConfig2.maxCubeMapTextureSize = 16;
    R_BuildCubeMaps();
    glConfig2.maxCubeMapTextureSize = max;
    EXPECT_TRUE(cubeProbes.probes.empty());
    EXPECT_TRUE(log.Contains("Cube probe size exceeds max cubemap texture size (32/16)"));
}

// The same with the back end on the render thread, which owns the context while it draws the faces.
class CubeProbesOnTheRenderThread : public CubeProbes {
protected:
    static void SetUpTestSuite() {
        Cvar_Set("r_smp", "1");
        CubeProbes::SetUpTestSuite();
    }
    static void TearDownTestSuite() {
        CubeProbes::TearDownTestSuite();
        Cvar_Set("r_smp", "0");
    }
};

TEST_F(CubeProbesOnTheRenderThread, EveryFaceHoldsWhatTheProbeSaw) {
    ASSERT_TRUE(glConfig.smpActive);
    ASSERT_EQ(Load(Rooms(false)), std::nullopt);
    R_BuildCubeMaps();
    ASSERT_EQ(cubeProbes.probes.size(), 1u);
    ASSERT_NE(cubeProbes.probes[0]->cubemap, nullptr);
    R_SyncRenderThread();
    EXPECT_EQ(SeenFaces(*cubeProbes.probes[0]), 6);
}

} // namespace
} // namespace WorldTest
