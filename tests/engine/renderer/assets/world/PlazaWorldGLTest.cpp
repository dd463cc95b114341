// The built-in map as the renderer loads it from its generated pak: lit faces, the arch and the pillar,
// the fog bank and the sky, with the materials of its own shader script.
#include <array>
#include <numeric>

#include "frame/scene/SceneView.h"
#include "RendererFixture.h"
#include "WorldFixture.h"
#include "filesystem/FileSystem.h"

namespace WorldTest {
namespace {

class Plaza : public PlazaWorld {
protected:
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

struct Picture {
    std::vector<uint8_t> rgba;
    int drawSurfaces = 0;
    frontEndCounters_t counters{};
    // Mean of the red, green and blue bytes.
    double Brightness() const {
        double sum = 0;
        for (size_t i = 0; i < rgba.size(); i++) {
            if (i % 4 != 3) sum += rgba[i];
        }
        return sum / (rgba.size() / 4 * 3);
    }
    int Differing(const Picture& other, int tolerance) const {
        int n = 0;
        for (size_t i = 0; i < rgba.size(); i++) n += std::abs(rgba[i] - other.rgba[i]) > tolerance;
        return n;
    }
};

// Where a picture is taken from: the point, yaw and pitch (degrees, pitch up) and the scene time.
struct Viewpoint {
    Vec3f origin;
    float yaw = 0, pitch = 0;
    int time = 0;
};
// From the west room looking east over the arch.
const Viewpoint overTheArch{{-480, -40, 120}};

// Loads plaza afresh and draws it from the viewpoint (with the entities the scene function adds); the
// frame is read back before the swap, rows bottom up.
Picture Draw(RendererExports& re, const std::function<void()>& entities = [] {}, const Viewpoint& view = overTheArch) {
    R_ModelInit();
    EXPECT_EQ(TestSupport::DropMessage([] { RE_LoadWorldMap("maps/plaza.bsp"); }), std::nullopt);
    re.EndRegistration();
    Picture picture;
    const int width = glConfig.vidWidth, height = glConfig.vidHeight;
    SceneView::Frame(re, width, height, 0, entities, view.origin, view.yaw, view.pitch, view.time);
    picture.drawSurfaces = tr.viewParms.numDrawSurfs;
    picture.rgba.resize(static_cast<size_t>(width) * height * 4);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, picture.rgba.data());
    picture.counters = tr.pc;
    re.EndFrame(nullptr, nullptr);
    return picture;
}
Picture Look(RendererExports& re, const Viewpoint& view) { return Draw(re, [] {}, view); }

TEST_F(Plaza, DrawsLitAndMergedAsUnmerged) {
    Picture lightmapped = Draw(*re);
    EXPECT_GT(lightmapped.Brightness(), 20);
    EXPECT_GT(lightmapped.drawSurfaces, 0);
    // The walk's face-plane and box tests reach r_speeds 2 ("pin" and "bin"/"bclip").
    EXPECT_GT(lightmapped.counters.c_sphere_cull_in, 0);
    EXPECT_GT(lightmapped.counters.c_box_cull_gen_in + lightmapped.counters.c_box_cull_gen_clip, 0);

    R_SetCvarUnlatched(Cvar_Find("r_mergeLeafSurfaces"), "0");
    Picture unmerged = Draw(*re);
    R_SetCvarUnlatched(Cvar_Find("r_mergeLeafSurfaces"), "1");
    EXPECT_LT(unmerged.Differing(lightmapped, 2), static_cast<int>(lightmapped.rgba.size() / 200));
    EXPECT_GT(unmerged.drawSurfaces, lightmapped.drawSurfaces);

    int mode = tr.lightMode;
    tr.lightMode = VERTEX;
    Picture vertexLit = Draw(*re);
    tr.lightMode = mode;
    EXPECT_GT(vertexLit.Differing(lightmapped, 8), static_cast<int>(lightmapped.rgba.size() / 20));

    // The world's own submodel as a brush-model entity: without the world walk its surfaces come
    // from the entity; with it, each surface is still drawn once per view.
    auto brushEntity = [&] {
        refEntity_t entity{};
        entity.reType = RT_MODEL;
        entity.hModel = RE_RegisterModel("*0");
        R_SetVec3(entity.origin, {0, 0, 8});
        R_SetVec3(entity.axis[0], {1, 0, 0});
        R_SetVec3(entity.axis[1], {0, 1, 0});
        R_SetVec3(entity.axis[2], {0, 0, 1});
        re->AddRefEntityToScene(&entity);
    };
    EXPECT_EQ(Draw(*re, brushEntity).drawSurfaces, lightmapped.drawSurfaces);
    R_SetCvarUnlatched(Cvar_Find("r_drawworld"), "0");
    EXPECT_EQ(Draw(*re).drawSurfaces, 0);
    Picture entityOnly = Draw(*re, brushEntity);
    R_SetCvarUnlatched(Cvar_Find("r_drawworld"), "1");
    EXPECT_GT(entityOnly.drawSurfaces, lightmapped.drawSurfaces);
    EXPECT_GT(entityOnly.Brightness(), 20);
}


// The pixel at (column, row from the top) of a 640 x 480 picture.
std::array<int, 3> Pixel(const Picture& picture, int x, int yFromTop) {
    size_t i = (static_cast<size_t>(479 - yFromTop) * 640 + x) * 4;
    return {picture.rgba[i], picture.rgba[i + 1], picture.rgba[i + 2]};
}
int Distance(std::array<int, 3> a, std::array<float, 3> b) {
    int d = 0;
    for (int k = 0; k < 3; k++) d += std::abs(a[k] - static_cast<int>(b[k] * 255));
    return d;
}

// Sets a cheat cvar for the scope.
struct CvarScope {
    std::string name, old;
    CvarScope(const char* cvar, const char* value) : name(cvar), old(Cvar::GetValue(cvar)) {
        R_SetCvarUnlatched(Cvar_Find(cvar), value);
    }
    ~CvarScope() { R_SetCvarUnlatched(Cvar_Find(name.c_str()), old.c_str()); }
};

TEST_F(Plaza, SkyBoxAndCloudsShowAboveTheEastRoom) {
    ASSERT_EQ(glConfig.vidWidth, 640);
    // Looking up from the east room: the top half of the picture is open sky behind the ceiling's
    // opening, blue from the sky box, with cloud puffs that drift with time.
    const Vec3f eye{256, 100, 100};
    Picture sky = Look(*re, {eye, -90, 40, 1000});
    Picture later = Look(*re, {eye, -90, 40, 21000});
    int blue = 0, drifted = 0;
    for (int y = 20; y < 200; y += 20) {
        for (int x = 40; x < 600; x += 40) {
            std::array<int, 3> c = Pixel(sky, x, y);
            blue += c[2] > 180 && c[2] >= c[0] + 10;  // blue sky or white puffs
            drifted += Distance(c, {0, 0, 0}) != Distance(Pixel(later, x, y), {0, 0, 0});
        }
    }
    const int probes = 9 * 14;
    EXPECT_GT(blue, probes * 3 / 4);
    EXPECT_GT(drifted, probes / 4);
    // The walls below are not covered by the sky drawn at the far end of depth.
    std::array<int, 3> wall = Pixel(sky, 320, 440);
    EXPECT_GT(wall[0], wall[2]);

    EXPECT_TRUE(backEnd.skyRenderedThisView);
    // r_speeds 3 names the cluster of the eye, another one than the west room's.
    EXPECT_EQ(sky.counters.c_viewCluster, R_PointInLeaf(eye)->cluster);
    EXPECT_NE(R_PointInLeaf(eye)->cluster, R_PointInLeaf(overTheArch.origin)->cluster);
    EXPECT_EQ(Look(*re, overTheArch).counters.c_viewCluster, R_PointInLeaf(overTheArch.origin)->cluster);

    // r_showSky draws it at the near end of depth, over the walls.
    CvarScope showSky("r_showSky", "1");
    std::array<int, 3> covered = Pixel(Look(*re, {eye, -90, 40, 1000}), 320, 440);
    EXPECT_GT(covered[2], covered[0] + 20);
}

TEST_F(Plaza, FogBankVeilsTheFootOfTheFarWall) {
    ASSERT_EQ(glConfig.vidWidth, 640);
    // From above the east room's ground fog looking south along x 420: the far wall's foot (z 20)
    // lies in the fog, its upper part (z 120) above it.
    const Vec3f eye{420, 200, 50};
    Picture fogged = Look(*re, {eye, -90, 0, 1000});
    Picture clear = [&] {
        CvarScope noFog("r_noFog", "1");
        return Look(*re, {eye, -90, 0, 1000});
    }();
    const std::array<float, 3> fogColor{0.55f, 0.6f, 0.7f};
    const int foot = 261, upper = 191;
    EXPECT_LT(Distance(Pixel(fogged, 320, foot), fogColor) + 30, Distance(Pixel(clear, 320, foot), fogColor));
    EXPECT_LE(Distance(Pixel(fogged, 320, upper), fogColor), Distance(Pixel(clear, 320, upper), fogColor) + 3);
    // r_speeds 6: the fogged surfaces and their fog passes; r_noFog leaves the surfaces but draws no pass.
    EXPECT_GT(fogged.counters.c_fogSurfaces, 0);
    EXPECT_GT(fogged.counters.c_fogBatches, 0);
    EXPECT_GT(clear.counters.c_fogSurfaces, 0);
    EXPECT_EQ(clear.counters.c_fogBatches, 0);
}

} // namespace
} // namespace WorldTest
