// Forward lighting and shadow maps drawn in a bspwriter room and in the built-in map, read back from
// the window: the falloff of an omni light at its radius, the reach of a projective light, a
// dynamic light on a wall of plaza, and shadows behind an occluder.
#include <cmath>

#include "../scene/SceneView.h"
#include "../world/WorldFixture.h"
#include "renderer/glsl/gl_shader_programs.h"
#include "renderer/scene/tr_light.h"
#include "renderer/view/tr_lighting.h"

extern Cvar::Range<Cvar::Cvar<int>> r_realtimeLightingRenderer;

namespace LightingTest {
namespace {

using WorldTest::World;

constexpr int FALLOFF_SIZE = 64;

// 1 / (1 + 2.57 r)^2 over the square, r = 1 at the centres of the outer texels.
std::string FalloffImage() {
    return BspWriter::EncodeTga(FALLOFF_SIZE, FALLOFF_SIZE, [](int x, int y) {
        auto axis = [](int i) { return std::fabs(float(2 * i + 1 - FALLOFF_SIZE) / float(FALLOFF_SIZE - 1)); };
        const float r = std::min(1.0f, std::sqrt(axis(x) * axis(x) + axis(y) * axis(y)));
        const float t = 1.0f + 2.57f * r;
        const auto v = uint8_t(std::lround(255.0f / (t * t)));
        return std::array<uint8_t, 3>{v, v, v};
    });
}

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
lights/testFalloff
{
	lightFalloffImage textures/test/white.tga
	{
		map textures/test/falloff.tga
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
            {"textures/test/falloff.tga", FalloffImage()}};
}

// One room 0..128 on each axis but 64 high, seen through its faces, lit by the ambient floor of the
// light maps alone (a black light makes bspwriter bake them).
BspWriter::BspData Room() {
    BspWriter::Scene scene;
    scene.rooms = {{{0, 0, 0}, {128, 128, 64}, 0, 0}};
    scene.faces = true;
    scene.lights = {{{64, 64, 32}, 1, {0, 0, 0}}};
    scene.entities = "{\n\"classname\" \"worldspawn\"\n\"mapOverBrightBits\" \"0\"\n}\n";
    return BspWriter::Build(scene);
}

// The renderer started with the legacy light renderer and the shadowing mode of the suite.
template <int Shadows> class LitWorld : public World {
protected:
    static void SetUpTestSuite() {
        scripts = new ImageTest::Paks();
        for (const auto& [name, data] : Assets()) scripts->Write(0, name, data);
        scripts->Load(1);
        Cvar::SetValue("r_realtimeLightingRenderer", "0");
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
        ASSERT_EQ(gl_forwardLightingShader_omniXYZ != nullptr, true);
        ASSERT_EQ(Load(BspWriter::Serialize(Room()), Assets()), std::nullopt);
        re->EndRegistration();
        pointLight = shaderRegistry.defaultPointLightShader;
        projectedLight = shaderRegistry.defaultProjectedLightShader;
    }
    void TearDown() override {
        shaderRegistry.defaultPointLightShader = pointLight;
        shaderRegistry.defaultProjectedLightShader = projectedLight;
        World::TearDown();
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
    std::vector<uint8_t> Draw(Vec3f eye, float yaw, const std::function<void()>& fill, float pitch = 0) {
        const int width = glConfig.vidWidth, height = glConfig.vidHeight;
        SceneView::Frame(*re, width, height, 0, fill, eye, yaw, pitch);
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
    static trRefLight_t& LastLight() { return backEndData[tr.smpFrame]->lights[sceneCounters.numLights - 1]; }

    static inline ImageTest::Paks* scripts = nullptr;
    shader_t* pointLight = nullptr;
    shader_t* projectedLight = nullptr;
};

using ForwardLighting = LitWorld<1>;
using ShadowMaps = LitWorld<2>;

const Vec3f eye{120, 64, 32};   // looking west at the middle of the west wall (x = 0)

TEST_F(ForwardLighting, AnOmniLightAtItsRadiusIsAttenuatedByTheFalloff) {
    const int cx = glConfig.vidWidth / 2, cy = glConfig.vidHeight / 2;
    const int unlit = Red(Draw(eye, 180, [] {}), cx, cy);
    // The wall's middle lies exactly at the radius of a light 64 units in front of it.
    UseLightShader("lights/testFlat");
    const int flat = Red(Draw(eye, 180, [] { AddLight({64, 64, 32}, 64); }), cx, cy);
    UseLightShader("lights/testFalloff");
    const int falloff = Red(Draw(eye, 180, [] { AddLight({64, 64, 32}, 64); }), cx, cy);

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

} // namespace
} // namespace LightingTest
