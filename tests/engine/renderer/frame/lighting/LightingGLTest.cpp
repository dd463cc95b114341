// Forward lighting and shadow maps drawn in a bspwriter room and in the built-in map, read back from
// the window: the falloff of an omni light at its radius, the reach of a projective light, a
// dynamic light on a wall of plaza, and shadows behind an occluder.
#include <cmath>

#include "assets/model/ModelWriters.h"
#include "frame/scene/SceneView.h"
#include "assets/world/WorldFixture.h"
#include "renderer/gl/gl_shader_programs.h"
#include "renderer/frame/scene/tr_light.h"
#include "renderer/frame/view/tr_lighting.h"

extern Cvar::Range<Cvar::Cvar<int>> r_realtimeLightingRenderer;

namespace LightingTest {
namespace {

using WorldTest::World;

std::string Flat(uint8_t value) {
    return BspWriter::EncodeTga(8, 8, [value](int, int) { return std::array<uint8_t, 3>{value, value, value}; });
}

// The room's surfaces take dynamic light; the two light shaders differ only in their falloff.
const char* const SCRIPT = R"(
textures/vessar/wall
{
	{
		diffuseMap textures/test/grey.tga
	}
}
textures/vessar/floor
{
	{
		diffuseMap textures/test/grey.tga
	}
}
textures/vessar/mesh
{
	cull none
	{
		diffuseMap textures/test/grey.tga
	}
}
models/quad
{
	cull none
	{
		diffuseMap textures/test/grey.tga
	}
}
lights/testFlat
{
	lightFalloffImage textures/test/white.tga
	{
		map textures/test/white.tga
	}
}
)";

std::vector<std::pair<std::string, std::string>> Assets() {
    return {{"scripts/lighting_test.shader", SCRIPT},
            {"textures/test/grey.tga", Flat(204)},
            {"textures/test/white.tga", Flat(255)},
            {"models/quad.md3", ModelTest::WriteMd3(ModelTest::QuadModel(10, {0}))}};
}

// One room 0..128 on each axis but 64 high, seen through its faces, lit by the ambient floor of the
// light maps alone (a black light makes bspwriter bake them).
BspWriter::BspData Room(bool occluder = false) {
    BspWriter::Scene scene;
    if (occluder) {
        // A square 16 units wide at height 40 over the middle of the floor.
        BspWriter::TriangleSoup soup;
        soup.vertices = {{56, 56, 40}, {72, 56, 40}, {72, 72, 40}, {56, 72, 40}};
        soup.indexes = {0, 1, 2, 0, 2, 3};
        scene.soups.push_back(soup);
    }
    scene.rooms = {{{0, 0, 0}, {128, 128, 64}, 0, 0}};
    scene.faces = true;
    scene.lights = {{{64, 64, 32}, 1, {0, 0, 0}}};
    scene.entities = "{\n\"classname\" \"worldspawn\"\n\"mapOverBrightBits\" \"0\"\n}\n";
    return BspWriter::Build(scene);
}

// The renderer started with the light renderer (0 legacy, 1 tiled) and the shadowing mode of the suite.
template <int Shadows, int Renderer = 0> class LitWorld : public World {
public:
    static void SetUpTestSuite() {
        BuildPaks::MountBase();
        scripts = new ImageTest::Paks();
        for (const auto& [name, data] : Assets()) scripts->Write(0, name, data);
        scripts->Load(1);
        Cvar::SetValue("r_realtimeLightingRenderer", std::to_string(Renderer));
        Cvar::SetValue("cg_shadows", std::to_string(Shadows));
        World::SetUpTestSuite();
    }
    static void TearDownTestSuite() {
        World::TearDownTestSuite();
        Cvar::SetValue("r_realtimeLightingRenderer", "1");
        Cvar::SetValue("cg_shadows", "1");
        Cvar::Latch(r_realtimeLightingRenderer);
        Cvar::Latch(cg_shadows);
        delete scripts;
        scripts = nullptr;
    }
    void SetUp() override {
        World::SetUp();
        ASSERT_EQ(gl_forwardLightingShader_omniXYZ != nullptr, Renderer == 0);
        LoadRoom(false);
        pointLight = shaderRegistry.defaultPointLightShader;
        projectedLight = shaderRegistry.defaultProjectedLightShader;
    }
    void TearDown() override {
        shaderRegistry.defaultPointLightShader = pointLight;
        shaderRegistry.defaultProjectedLightShader = projectedLight;
        World::TearDown();
    }

    void LoadRoom(bool occluder) {
        ASSERT_EQ(Load(BspWriter::Serialize(Room(occluder)), Assets()), std::nullopt);
        re->EndRegistration();
    }

    // Lights without their own shader use this one.
    static void UseLightShader(const char* name) {
        shader_t* shader = R_FindOrParseShader(name, SHADER_LIGHT, 0x1);
        ASSERT_NE(shader, nullptr);
        ASSERT_FALSE(shader->defaultShader) << name;
        shaderRegistry.defaultPointLightShader = shaderRegistry.defaultProjectedLightShader = shader;
    }

    // A frame of the whole window from the eye along the yaw, with the scene's lights added by fill;
    // the window's pixels, rows bottom up.
    std::vector<uint8_t> Draw(Vec3f eye, float yaw, const std::function<void()>& fill, float pitch = 0,
                              const std::function<void()>& beforeFlush = {}) {
        const int width = glConfig.vidWidth, height = glConfig.vidHeight;
        SceneView::Frame(*re, width, height, 0, fill, eye, yaw, pitch, 0, beforeFlush);
        std::vector<uint8_t> rgba(size_t(width) * size_t(height) * 4);
        glReadBuffer(GL_BACK);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        re->EndFrame(nullptr, nullptr);
        return rgba;
    }
    // The red byte at the window point (column, row from the bottom).
    static int Red(const std::vector<uint8_t>& rgba, int x, int y) {
        return rgba[(size_t(y) * size_t(glConfig.vidWidth) + size_t(x)) * 4];
    }
    static void AddLight(Vec3f origin, float radius, float intensity = 1.0f) {
        const float o[3] = {origin.x, origin.y, origin.z};
        re->AddLightToScene(o, radius, intensity, 1, 1, 1, 0, 0);
    }
    // The quad model turned to face an eye looking west along y = 64, 60 units from the west wall.
    static void AddQuad(int model) {
        refEntity_t entity{};
        entity.reType = RT_MODEL;
        entity.hModel = model;
        R_SetVec3(entity.origin, {60, 64, 32});
        R_SetVec3(entity.axis[0], {-1, 0, 0});
        R_SetVec3(entity.axis[1], {0, -1, 0});
        R_SetVec3(entity.axis[2], {0, 0, 1});
        for (uint8_t& c : entity.shaderRGBA) c = 255;
        re->AddRefEntityToScene(&entity);
    }
    static trRefLight_t& LastLight() { return backEndData[tr.smpFrame]->lights[sceneCounters.numLights - 1]; }

    static inline ImageTest::Paks* scripts = nullptr;
    shader_t* pointLight = nullptr;
    shader_t* projectedLight = nullptr;
};

using ForwardLighting = LitWorld<1>;
using ShadowMaps = LitWorld<2>;
using VarianceShadowMaps = LitWorld<4>;
using ExponentialVarianceShadowMaps = LitWorld<6>;
using TiledLights = LitWorld<1, 1>;

const Vec3f eye{120, 64, 32};   // looking west at the middle of the west wall (x = 0)

TEST_F(ForwardLighting, AnOmniLightAtItsRadiusIsAttenuatedByTheFalloff) {
    const int cx = glConfig.vidWidth / 2, cy = glConfig.vidHeight / 2;
    const int unlit = Red(Draw(eye, 180, [] {}), cx, cy);
    // The wall's middle lies exactly at the radius of a light 64 units in front of it: the default
    // point light of the base pak against one without falloff.
    const int falloff = Red(Draw(eye, 180, [] { AddLight({64, 64, 32}, 64); }), cx, cy);
    UseLightShader("lights/testFlat");
    const int flat = Red(Draw(eye, 180, [] { AddLight({64, 64, 32}, 64); }), cx, cy);

    // Grey 0.8 under a white light, N.L = 1.
    EXPECT_NEAR(flat - unlit, 204, 6);
    EXPECT_NEAR(double(falloff - unlit) / double(flat - unlit), 1.0 / (3.57 * 3.57), 0.012);
}

TEST_F(ForwardLighting, TheLightAddsOnlyInsideItsReach) {
    UseLightShader("lights/testFlat");
    const int cx = glConfig.vidWidth / 2, cy = glConfig.vidHeight / 2;
    const std::vector<uint8_t> unlit = Draw(eye, 180, [] {});
    const std::vector<uint8_t> lit = Draw(eye, 180, [] { AddLight({16, 64, 32}, 24); });
    EXPECT_GT(Red(lit, cx, cy), Red(unlit, cx, cy) + 100);
    // 40 units to the south of the middle the wall is beyond the light's box.
    const int side = cx - int(40.0f * float(glConfig.vidWidth) / 2.0f / 120.0f);
    EXPECT_EQ(Red(lit, side, cy), Red(unlit, side, cy));
}

TEST_F(ForwardLighting, AProjectiveLightFragmentAtItsRadiusIsDiscarded) {
    UseLightShader("lights/testFlat");
    // Aimed west from 40 units in front of the wall, with a cone much wider than its radius: the
    // attenuation maps are white everywhere, only the radius (50) limits the light.
    auto projective = [] {
        AddLight({40, 64, 32}, 50);
        trRefLight_t& light = LastLight();
        light.rlType = RL_PROJ;
        light.projTarget = {-100, 0, 0};
        light.projRight = {0, -100, 0};
        light.projUp = {0, 0, 100};
    };
    const std::vector<uint8_t> unlit = Draw(eye, 180, [] {});
    const std::vector<uint8_t> lit = Draw(eye, 180, projective);
    const int cx = glConfig.vidWidth / 2, cy = glConfig.vidHeight / 2;
    EXPECT_GT(Red(lit, cx, cy), Red(unlit, cx, cy) + 50);
    // A wall point 40 units to the side is 56.6 from the light: past the radius.
    const float pixelsPerUnit = float(glConfig.vidWidth) / 2.0f / 120.0f;
    const int side = cx - int(40.0f * pixelsPerUnit);
    EXPECT_EQ(Red(lit, side, cy), Red(unlit, side, cy));
    const int inside = cx - int(20.0f * pixelsPerUnit);
    EXPECT_GT(Red(lit, inside, cy), Red(unlit, inside, cy) + 20);
}

TEST_F(ForwardLighting, AnInverseLightDarkensWithinItsGreyBounds) {
    UseLightShader("lights/testFlat");
    const int cx = glConfig.vidWidth / 2, cy = glConfig.vidHeight / 2;
    const int unlit = Red(Draw(eye, 180, [] {}), cx, cy);
    // Bright enough that the grey would pass 0.7 unclamped; the surface keeps 1 - grey of its colour.
    const int dark = Red(Draw(eye, 180, [] {
        const float origin[3] = {16, 64, 32};
        re->AddLightToScene(origin, 64, 4, 1, 1, 1, 0, 1);
    }), cx, cy);
    EXPECT_GE(double(dark), 0.3 * unlit - 2);
    EXPECT_LE(double(dark), 0.7 * unlit + 2);
    EXPECT_LT(dark, unlit);
}

TEST_F(ForwardLighting, AModelEntityIsLitThroughItsOwnInteractions) {
    UseLightShader("lights/testFlat");
    const int model = re->RegisterModel("models/quad.md3");
    ASSERT_GT(model, 0);
    // The quad turned to face the eye, 60 units in front of it; its packed normals point up, to the
    // light above it, which does not reach the wall.
    auto quad = [model] { AddQuad(model); };
    int lit = 0;
    bool entityInteraction = false;
    const int cx = glConfig.vidWidth / 2, cy = glConfig.vidHeight / 2;
    const std::vector<uint8_t> unlit = Draw(eye, 180, quad);
    const std::vector<uint8_t> picture = Draw(eye, 180, [&] {
        quad();
        AddLight({70, 64, 60}, 50);
    }, 0, [&] {
        const interaction_t* interactions = backEndData[tr.smpFrame]->interactions;
        for (int i = 0; i < sceneCounters.numInteractions; i++) {
            if (interactions[i].entity == &backEndData[tr.smpFrame]->entities[0]) entityInteraction = true;
            lit += (interactions[i].type & IA_LIGHT) != 0;
        }
    });
    EXPECT_TRUE(entityInteraction);
    EXPECT_GT(lit, 0);
    EXPECT_GT(Red(picture, cx, cy), Red(unlit, cx, cy) + 50);
}

// Without lights the tiles are not rebuilt and keep the last lit view's numbers: the lighting programs
// must not read them then, on the world and on a model alike.
TEST_F(TiledLights, AViewWithoutLightsIsDrawnAsIfNoViewHadBeenLit) {
    ASSERT_NE(gl_lighttileShader, nullptr);
    const int model = re->RegisterModel("models/quad.md3");
    ASSERT_GT(model, 0);
    // The quad of the interaction test in front of the eye, and a wall point 40 units to the south.
    auto quad = [model] { AddQuad(model); };
    const int cx = glConfig.vidWidth / 2, cy = glConfig.vidHeight / 2;
    const int side = cx - int(40.0f * float(glConfig.vidWidth) / 2.0f / 120.0f);
    const std::vector<uint8_t> before = Draw(eye, 180, quad);
    const std::vector<uint8_t> lit = Draw(eye, 180, [&] {
        quad();
        // The tiled attenuation is steep: bright lights, for a clear difference.
        AddLight({70, 64, 60}, 50, 8);
        AddLight({16, 24, 32}, 24, 8);
    });
    EXPECT_GT(Red(lit, cx, cy), Red(before, cx, cy) + 50) << "the model";
    EXPECT_GT(Red(lit, side, cy), Red(before, side, cy) + 50) << "the wall";
    const std::vector<uint8_t> after = Draw(eye, 180, quad);
    EXPECT_EQ(Red(after, cx, cy), Red(before, cx, cy)) << "the model";
    EXPECT_EQ(Red(after, side, cy), Red(before, side, cy)) << "the wall";
    EXPECT_TRUE(after == before);
}

// The built-in map with the legacy light renderer and its own light shaders.
class PlazaLights : public World {
protected:
    static void SetUpTestSuite() {
        BuildPaks::MountBase();
        BuildPaks::MountPlaza();
        Cvar::SetValue("r_realtimeLightingRenderer", "0");
        World::SetUpTestSuite();
    }
    static void TearDownTestSuite() {
        World::TearDownTestSuite();
        Cvar::SetValue("r_realtimeLightingRenderer", "1");
        Cvar::Latch(r_realtimeLightingRenderer);
    }
    void SetUp() override {
        World::SetUp();
        FS::PakPath::ClearPaks();
        BuildPaks::MountBase();
        BuildPaks::MountPlaza();
    }
};

TEST_F(PlazaLights, ADynamicLightNextToAWallBrightensIt) {
    ASSERT_EQ(TestSupport::DropMessage([] { RE_LoadWorldMap("maps/plaza.bsp"); }), std::nullopt);
    re->EndRegistration();
    // Looking west at the west room's far wall (x = -512), with a light 32 units in front of it.
    const Vec3f viewer{-300, -128, 64};
    auto draw = [&](const std::function<void()>& fill) {
        SceneView::Frame(*re, glConfig.vidWidth, glConfig.vidHeight, 0, fill, viewer, 180);
        uint8_t rgba[4];
        glReadBuffer(GL_BACK);
        glReadPixels(glConfig.vidWidth / 2, glConfig.vidHeight / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        re->EndFrame(nullptr, nullptr);
        return int(rgba[0]) + int(rgba[1]) + int(rgba[2]);
    };
    const int unlit = draw([] {});
    const int lit = draw([] {
        const float origin[3] = {-480, -128, 64};
        re->AddLightToScene(origin, 100, 1, 1, 1, 1, 0, 0);
    });
    EXPECT_GT(lit, unlit + 60) << unlit;
}

// The texel at the middle of a cube face of the light's shadow map (first channel).
float CubeFaceCentre(const trRefLight_t& light, int side) {
    const int lod = std::clamp(int(int8_t(uint8_t(light.shadowLOD))), 0, 4);
    Image* cube = builtinImages.shadowCubeFBOImage[lod];
    const int size = tr.shadowMapResolutions[lod];
    std::vector<float> texels(size_t(size) * size_t(size));
    glBindTexture(GL_TEXTURE_CUBE_MAP, cube->texnum);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_CUBE_MAP_POSITIVE_X + GLenum(side), 0, GL_RED, GL_FLOAT, texels.data());
    glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
    GL_SelectTexture(0);
    tr.currenttextures.assign(tr.currenttextures.size(), 0);
    return texels[size_t(size / 2) * size_t(size) + size_t(size / 2)];
}

TEST_F(ShadowMaps, AnOmniLightsCubeHoldsTheDistancesToTheWalls) {
    UseLightShader("lights/testFlat");
    // Off the middle of the room so every face sees its own distance: walls at x 0 and 128, y 0 and
    // 128, floor 0 and ceiling 64; the map holds distance / radius.
    const Vec3f origin{40, 72, 24};
    Draw(eye, 180, [&] { AddLight(origin, 100); });
    const trRefLight_t& light = backEndData[tr.smpFrame]->lights[0];
    ASSERT_GE(int(int8_t(uint8_t(light.shadowLOD))), 0);
    EXPECT_EQ(tr.shadowMapResolutions[4], 64);   // one source for every size: the cvars
    const float expected[6] = {0.88f, 0.40f, 0.56f, 0.72f, 0.40f, 0.24f};
    for (int side = 0; side < 6; side++) EXPECT_NEAR(CubeFaceCentre(light, side), expected[side], 0.004f) << side;
}

TEST_F(ShadowMaps, ACasterWithoutACubeSideIsNotDrawnIntoIt) {
    UseLightShader("lights/testFlat");
    const Vec3f origin{40, 72, 24};
    // The ceiling's face (+z, side 4) is left out of every interaction before the back end runs:
    // that side keeps the clear value 1.
    Draw(eye, 180, [&] { AddLight(origin, 100); }, 0, [] {
        interaction_t* interactions = backEndData[tr.smpFrame]->interactions;
        for (int i = 0; i < sceneCounters.numInteractions; i++) interactions[i].cubeSideBits &= uint8_t(~(1 << 4));
    });
    const trRefLight_t& light = backEndData[tr.smpFrame]->lights[0];
    EXPECT_NEAR(CubeFaceCentre(light, 4), 1.0f, 1e-3f);
    EXPECT_NEAR(CubeFaceCentre(light, 5), 0.24f, 0.004f);
}

// Looking down at a floor point the square shades from a light above it, and at one it does not.
template <typename Fixture> void ExpectOccluderShadow(Fixture& fixture) {
    Fixture::UseLightShader("lights/testFlat");
    const Vec3f lightOrigin{64, 64, 56};
    const Vec3f viewer{124, 64, 30};
    const float pitch = -float(std::atan2(30.0, 74.0) * 180.0 / M_PI);   // (50, 64, 0) in the middle
    auto frame = [&] { return fixture.Draw(viewer, 180, [&] { Fixture::AddLight(lightOrigin, 100); }, pitch); };
    const int cx = glConfig.vidWidth / 2, cy = glConfig.vidHeight / 2;
    const std::vector<uint8_t> open = frame();
    const std::vector<uint8_t> unlit = fixture.Draw(viewer, 180, [] {}, pitch);
    fixture.LoadRoom(true);
    const std::vector<uint8_t> shaded = frame();
    EXPECT_GT(Fixture::Red(open, cx, cy), Fixture::Red(unlit, cx, cy) + 40);
    EXPECT_LE(Fixture::Red(shaded, cx, cy), Fixture::Red(unlit, cx, cy) + 2);
    // Near the left edge the floor is lit past the shadow in both.
    const int x = cx / 4;
    EXPECT_NEAR(Fixture::Red(shaded, x, cy), Fixture::Red(open, x, cy), 3);
    EXPECT_GT(Fixture::Red(shaded, x, cy), Fixture::Red(unlit, x, cy) + 10);
}

TEST_F(ShadowMaps, AnOccluderDarkensTheFloorBehindIt) {
    ExpectOccluderShadow(*this);
    // ESM: the square is 16 units below the light, the floor 56.
    EXPECT_NEAR(CubeFaceCentre(backEndData[tr.smpFrame]->lights[0], 5), 0.16f, 0.004f);
}

// Shadow maps on a debug context that passes the renderer's r_logFile trace lines back through the
// debug callback.
class TracedShadowMaps : public ShadowMaps {
protected:
    static void SetUpTestSuite() {
        Cvar::SetValue("r_glDebugProfile", "1");
        Cvar::SetValue("r_glDebugMode", "7");
        ShadowMaps::SetUpTestSuite();
    }
    static void TearDownTestSuite() {
        ShadowMaps::TearDownTestSuite();
        Cvar::SetValue("r_glDebugProfile", "0");
        Cvar::SetValue("r_glDebugMode", "0");
        Cvar::Latch(r_glDebugProfile);
    }
};

TEST_F(TracedShadowMaps, TheLightingPassTracesTheLightsFirstInteraction) {
    UseLightShader("lights/testFlat");
    // Every trace line comes through one format, which the log would otherwise take for spam.
    Cvar::SetValue("logs.suppression.enabled", "0");
    Cvar_Set("r_logFile", "1");
    Draw(eye, 180, [&] { AddLight({40, 72, 24}, 100); });
    Cvar_Set("r_logFile", "0");
    Cvar::SetValue("logs.suppression.enabled", "1");
    const trRefLight_t& light = backEndData[tr.smpFrame]->lights[0];
    ASSERT_NE(light.firstInteraction, nullptr);
    const std::string first = std::to_string(light.firstInteraction - backEndData[tr.smpFrame]->interactions);
    // The walk of the same light through its shadow maps traces its first interaction likewise.
    const std::string traces[] = {"----- First Shadow Interaction: " + first + " -----", "--- Rendering lighting ---",
                                  "----- First Light Interaction: " + first + " -----"};
    for (const std::string& trace : traces) EXPECT_TRUE(lines.Contains("severity: med msg: " + trace)) << trace;
}

TEST_F(VarianceShadowMaps, AnOccluderDarkensTheFloorBehindIt) { ExpectOccluderShadow(*this); }

TEST_F(ExponentialVarianceShadowMaps, AnOccluderDarkensTheFloorBehindIt) { ExpectOccluderShadow(*this); }

TEST_F(ShadowMaps, TheSunCastsTheOccludersShadowStraightDown) {
    UseLightShader("lights/testFlat");
    LoadRoom(true);
    const Vec3f sun = renderState.sunDirection;
    renderState.sunDirection = {0, 0, 1};
    auto sunLight = [] {
        AddLight({64, 64, 32}, 10000);
        LastLight().rlType = RL_DIRECTIONAL;
    };
    // Looking at the floor under the square's middle (64, 64, 0), below the square.
    const Vec3f viewer{124, 64, 30};
    const float pitch = -float(std::atan2(30.0, 60.0) * 180.0 / M_PI);
    const std::vector<uint8_t> unlit = Draw(viewer, 180, [] {}, pitch);
    const std::vector<uint8_t> lit = Draw(viewer, 180, sunLight, pitch);
    // With r_showShadowMaps the first split's map shows in a box at the bottom left: its distances
    // in red alone.
    R_SetCvarUnlatched(Cvar_Find("r_showShadowMaps"), "1");
    const std::vector<uint8_t> shown = Draw(viewer, 180, sunLight, pitch);
    R_SetCvarUnlatched(Cvar_Find("r_showShadowMaps"), "0");
    renderState.sunDirection = sun;
    const int cx = glConfig.vidWidth / 2, cy = glConfig.vidHeight / 2;
    EXPECT_LE(Red(lit, cx, cy), Red(unlit, cx, cy) + 2);
    // The floor nearer the eye, beside the shadow, takes the sun.
    const int near = cy / 3;
    EXPECT_GT(Red(lit, cx, near), Red(unlit, cx, near) + 40);
    const size_t box = (size_t(170) * size_t(glConfig.vidWidth) + 100) * 4;
    EXPECT_GT(shown[box], 100);
    EXPECT_EQ(shown[box + 1], 0);
    EXPECT_NE(lit[box + 1], 0);
    // Over the map, the split's frustum as the sun sees it is outlined in white.
    auto white = [](const std::vector<uint8_t>& rgba) {
        int n = 0;
        for (int y = 70; y < 270; y++) {
            for (int x = 0; x < 200; x++) {
                const size_t at = (size_t(y) * size_t(glConfig.vidWidth) + size_t(x)) * 4;
                n += rgba[at] == 255 && rgba[at + 1] == 255 && rgba[at + 2] == 255;
            }
        }
        return n;
    };
    EXPECT_GT(white(shown), white(lit) + 20);
}

TEST(SunCrop, TheSplitIsCroppedToCastersAndReceivers) {
    const Bounds split{{-1, -1, 0}, {1, 1, 1}};
    const Bounds casters{{-0.5f, -1, 0.1f}, {0.8f, 0.6f, 0.7f}};
    const Bounds receivers{{-0.8f, -0.7f, 0.2f}, {0.5f, 1, 0.9f}};
    const Bounds apart{{0.6f, -1, 0}, {0.9f, 1, 1}};
    struct Case {
        const char* name;
        Bounds casters;
        int numCasters;
        Bounds crop;   // hand-computed
    } cases[] = {
        // x -0.5..0.5 and y -0.7..0.6 from all three, z from the split's near end to the casters' far end.
        {"casters and receivers", casters, 2, {{-0.5f, -0.7f, 0}, {0.5f, 0.6f, 0.7f}}},
        {"no caster", casters, 0, split},
        {"casters beside the receivers", apart, 1, split},
    };
    for (const Case& c : cases) {
        const Matrix4 m = RB_SunCropMatrix(c.casters, receivers, split, c.numCasters);
        const Bounds& b = c.crop;
        const float sx = 2 / (b.maxs.x - b.mins.x), sy = 2 / (b.maxs.y - b.mins.y), sz = 1 / (b.maxs.z - b.mins.z);
        const Matrix4 expected = {sx, 0, 0, 0, 0, sy, 0, 0, 0, 0, sz, 0,
                                  -(b.maxs.x + b.mins.x) / 2 * sx, -(b.maxs.y + b.mins.y) / 2 * sy, -b.mins.z * sz, 1};
        for (int i = 0; i < 16; i++) EXPECT_NEAR(m[size_t(i)], expected[size_t(i)], 1e-5f) << c.name << " " << i;
    }
}

TEST(CubeSides, EachSideLooksAlongTheAxisGLSamples) {
    // A point one unit along each face's axis lands in the middle of that face, in front of the eye.
    const Vec3f origin{10, 20, 30};
    const Vec3f axes[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (int side = 0; side < 6; side++) {
        const Vec3f eyeSpace = Matrix4TransformPoint(RB_CubeSideViewMatrix(side, origin), origin + axes[side]);
        EXPECT_NEAR(eyeSpace.x, 0, 1e-5f) << side;
        EXPECT_NEAR(eyeSpace.y, 0, 1e-5f) << side;
        EXPECT_NEAR(eyeSpace.z, -1, 1e-5f) << side;
    }
    // +x face: s runs along -z and t along -y.
    const Vec3f p = Matrix4TransformPoint(RB_CubeSideViewMatrix(0, {}), {1, -0.5f, -0.25f});
    EXPECT_NEAR(p.x, 0.25f, 1e-5f);
    EXPECT_NEAR(p.y, 0.5f, 1e-5f);
}

} // namespace
} // namespace LightingTest
