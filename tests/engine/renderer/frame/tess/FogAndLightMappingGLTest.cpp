// The fog pass over a scene with a world, and the light-mapping pass on a harness-built batch.
#include "frame/scene/SceneView.h"
#include "TessGL.h"
#include "renderer/frame/world/tr_cubemaps.h"
#include "renderer/assets/world/tr_world.h"

namespace {

using TessTest::Solid;

// 8x1: four white texels, then four of grey 128.
TessTest::Texels LeftWhiteRightGrey() {
    TessTest::Texels texels = Solid(4, 1, 255, 255, 255);
    TessTest::Texels grey = Solid(4, 1, 128, 128, 128);
    texels.insert(texels.end(), grey.begin(), grey.end());
    return texels;
}

class FogAndLightMapping : public TessTest::TessGL {
protected:
    static void SetUpTestSuite() {
        StartRenderer({{"scripts/f.shader",
                        "scene/red\n{\n\tcull none\n\t{\n\t\tmap textures/white.png\n\t\trgbGen const ( 1 0 0 )\n\t}\n}\n"
                        "lit/wall\n{\n\t{\n\t\tmap textures/diffuse.png\n\t\tnearest\n\t}\n}\n"}},
                      {{"textures/white.png", {Solid(2, 2, 255, 255, 255), 2, 2}},
                       {"textures/diffuse.png", {Solid(2, 2, 255, 128, 64), 2, 2}},
                       {"textures/lightmap.png", {LeftWhiteRightGrey(), 8, 1}}});
    }
    void TearDown() override { renderState = {}; }
    // The shader's first stage as a diffuse-map stage drawn by the light-mapping pass.
    static shaderStage_t& LitStage(int shader) {
        shaderStage_t& stage = R_GetShaderByHandle(shader)->stages[0];
        stage.type = ST_DIFFUSEMAP;
        stage.colorRenderer = Render_lightMapping;
        return stage;
    }
};

TEST_F(FogAndLightMapping, FogDarkensWithDistance) {
    int red = Shader("scene/red");
    R_GetShaderByHandle(red)->fogPass = 1;
    fog_t fog{};
    fog.originalBrushNumber = 0;
    fog.bounds = {{-1000, -1000, -1000}, {1000, 1000, 1000}};
    fog.tcScale = 1.0f / 600.0f;
    fog.color[3] = 1;   // black
    renderState.fogs = {fog_t{}, fog};
    // An empty world: scenes without the no-world flag are accepted, and it has nothing to draw.
    renderState.world = &s_worldData;

    std::array<float, 4> near{}, far{}, unfogged{};
    for (int pass = 0; pass < 2; pass++) {
        if (pass == 1) renderState.fogs.resize(1);
        SceneView::Frame(*re, width, height, 0, [&] {
            SceneView::Square(*re, red, 60, 20, 0, 10);
            SceneView::Square(*re, red, 400, -100, 0, 60);
        });
        if (pass == 0) {
            near = Probe(width / 2 - width * 20 / 120, height / 2);
            far = Probe(width / 2 + width * 100 / 800, height / 2);
        } else {
            unfogged = Probe(width / 2 + width * 100 / 800, height / 2);
        }
        re->EndFrame(nullptr, nullptr);
    }
    ExpectColor(unfogged, {1, 0, 0}, "no fog volume");
    EXPECT_GT(near[0], far[0] + 0.1f) << "the far square is darker";
    EXPECT_LT(near[0], 1.0f);
    EXPECT_NEAR(far[1], 0.0f, 0.02f);
}

TEST_F(FogAndLightMapping, LightMappingMultipliesDiffuseByTheLightmap) {
    int wall = Shader("lit/wall");
    LitStage(wall);
    Image* lightmap = R_GetShaderByHandle(Shader("textures/lightmap.png"))->stages[0].bundle[0].image[0];
    ASSERT_NE(lightmap, nullptr);
    renderState.worldLight = 3;
    renderState.lightmaps = {lightmap};

    struct Case {
        int lightmapNum;
        std::array<float, 3> left, right;
        const char* what;
    } cases[] = {
        {0, {1, 0.5f, 0.25f}, {0.5f, 0.25f, 0.125f}, "lightmap 0"},
        {5, {1, 0.5f, 0.25f}, {1, 0.5f, 0.25f}, "a lightmap beyond the list is drawn vertex-lit (white)"},
    };
    for (const Case& c : cases) {
        Begin2D(0);
        Tess_Begin(Tess_StageIteratorColor, R_GetShaderByHandle(wall), nullptr, false, c.lightmapNum, 0, true);
        Tess_CheckOverflow(4, 6);
        const float corners[4][4] = {{0, 0, 0, 0}, {64, 0, 1, 0}, {64, 16, 1, 1}, {0, 16, 0, 1}};
        for (int i = 0; i < 4; i++) {
            shaderVertex_t& v = tess.verts[i];
            v = {};
            v.xyz[0] = corners[i][0];
            v.xyz[1] = corners[i][1];
            v.texCoords[0] = v.texCoords[2] = corners[i][2];
            v.texCoords[1] = v.texCoords[3] = corners[i][3];
            for (uint8_t& b : v.color) b = 255;
            R_PackTangentFrame({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, v.qtangents);
        }
        const uint32_t indexes[6] = {0, 1, 3, 3, 1, 2};
        std::copy(indexes, indexes + 6, tess.indexes);
        tess.numVertexes = 4;
        tess.numIndexes = 6;
        Tess_End();
        // Probes at texel centres of the filtered lightmap: texels 1 and 6.
        ExpectColor(Probe(12, 8), c.left, std::string(c.what) + ", left texel");
        ExpectColor(Probe(52, 8), c.right, std::string(c.what) + ", right texel");
    }
}

// The values a model batch's light-mapping pass hands its program: where the world's light grid lies,
// and the stage's specular range from its cvar defaults.
TEST_F(FogAndLightMapping, LightMappingOfModelsHandsTheGridPlaceAndTheSpecularRange) {
    int wall = Shader("lit/wall");
    shaderStage_t& stage = LitStage(wall);
    stage.enableSpecularMapping = true;
    renderState.modelLight = 2;
    // With a light direction the stage takes the specular path.
    renderState.modelDeluxe = 1;
    renderState.lightGrid1Image = builtinImages.whiteImage;
    s_worldData.lightGridGLOrigin = {-64, -32, 16};
    s_worldData.lightGridGLScale = {0.25f, 0.125f, 0.0625f};
    renderState.world = &s_worldData;

    Begin2D(0);
    Quad(wall, 0, 0, 64, 16);
    stage.enableSpecularMapping = false;

    struct Case {
        const char* uniform;
        std::vector<float> expected;
    } cases[] = {
        {"u_LightGridOrigin", {-64, -32, 16}},
        {"u_LightGridScale", {0.25f, 0.125f, 0.0625f}},
        {"u_SpecularExponent", {16.0f - 0.001f, 0.001f}},   // r_specularExponentMax - min, min
    };
    for (const Case& c : cases) {
        const std::vector<float> value = BoundUniform(c.uniform);
        ASSERT_FALSE(value.empty()) << c.uniform;
        for (size_t i = 0; i < c.expected.size(); i++) EXPECT_NEAR(value[i], c.expected[i], 1e-5f) << c.uniform << "[" << i << "]";
    }
}

// A specular stage with reflections on blends the two cube probes nearest the view (the world entity's
// point) by the nearer one's share of the two distances; a probe exactly as near as the nearest is
// never the second, so that one is shown alone.
TEST_F(FogAndLightMapping, LightMappingBlendsTheTwoNearestCubeProbes) {
    int wall = Shader("lit/wall");
    shaderStage_t& stage = LitStage(wall);
    stage.enableSpecularMapping = true;
    R_SetCvarUnlatched(Cvar_Find("r_reflectionMapping"), "1");
    // Grid light with a direction: the reflection tints the specular light.
    renderState.modelLight = 2;
    renderState.modelDeluxe = 1;
    const Vec3f view{128, 128, 128};

    struct Case {
        float nearest, second, interpolation;
    } cases[] = {{10, 30, 0.25f}, {10, 10, 0.0f}};
    for (const Case& c : cases) {
        cubemapProbe_t a{view + Vec3f{c.nearest, 0, 0}, nullptr}, b{view - Vec3f{0, c.second, 0}, nullptr};
        cubeProbes.probes = {&a, &b};
        cubeProbes.hashTable.assign(CUBE_HASH_SIZE, {});
        cubeProbes.hashTable[size_t(R_CubeProbeHash(view))] = {&a, &b};

        Begin2D(0);
        backEnd.viewParms.orientation.origin = view;
        Quad(wall, 0, 0, 64, 16);
        cubeProbes.probes.clear();
        cubeProbes.hashTable.clear();

        const std::vector<float> value = BoundUniform("u_EnvironmentInterpolation");
        ASSERT_FALSE(value.empty()) << "the program reflects the probes";
        EXPECT_NEAR(value[0], c.interpolation, 1e-5f) << c.nearest << " and " << c.second << " units away";
    }
    stage.enableSpecularMapping = false;
    R_SetCvarUnlatched(Cvar_Find("r_reflectionMapping"), "0");
    backEnd.viewParms = {};
}

} // namespace
