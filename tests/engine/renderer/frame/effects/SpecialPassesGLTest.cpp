// The special colour passes on screen-space quads: screen and portal stages draw their texture, and
// a portal stage that named no range takes the default one; heat haze inside a view; the deform time
// of the reflection and heat-haze programs; the light grid of the liquid program.
#include "renderer/frame/view/tr_view.h"
#include "renderer/assets/world/tr_world.h"
#include "frame/tess/TessGL.h"
#include "frame/view/ViewCommands.h"

// The passes the shader finisher hands to reflection and heat-haze stages.
void Render_reflection_CB(shaderStage_t*);
void Render_heatHaze(shaderStage_t*);
void Render_liquid(shaderStage_t*);

namespace {

using TessTest::Solid;

class SpecialPasses : public TessTest::TessGL {
protected:
    static void SetUpTestSuite() {
        Cvar_Set("r_reflectionMapping", "1");   // builds the reflection program
        Cvar_Set("r_liquidMapping", "1");       // and the liquid one
        StartRenderer({{"scripts/special.shader",
                        "gui/screen\n{\n\t{\n\t\tstage screenMap\n\t\tmap textures/red.png\n\t}\n}\n"
                        "gui/portal\n{\n\t{\n\t\tstage portalMap\n\t\tmap textures/green.png\n\t}\n}\n"
                        "gui/portalFar\n{\n\tportal 4096\n\t{\n\t\tstage portalMap\n\t\tmap textures/green.png\n\t}\n}\n"
                        "haze/stripe\n{\n\tcull none\n\t{\n\t\tmap textures/stripe.png\n\t}\n}\n"
                        "haze/haze\n{\n\tcull none\n\t{\n\t\tstage heathazeMap\n\t\tmap textures/tilted.png\n"
                        "\t\tdeformMagnitude 10\n\t}\n}\n"
                        "gui/wave\n{\n\tdeformVertexes wave 100 sin 0 4 0 1\n\t{\n\t\tmap textures/red.png\n\t}\n}\n"}},
                      {{"textures/red.png", {Solid(2, 2, 255, 0, 0), 2, 2}},
                       {"textures/green.png", {Solid(2, 2, 0, 255, 0), 2, 2}},
                       {"textures/stripe.png", {Stripe(), 64, 2}},
                       // Normals tilted fully along x: the haze shifts what it shows sideways.
                       {"textures/tilted.png", {Solid(2, 2, 255, 128, 128), 2, 2}}});
    }
    // Red with a green stripe down the middle (texels 31 and 32 of 64).
    static TessTest::Texels Stripe() {
        TessTest::Texels t = Solid(64, 2, 255, 0, 0);
        for (int y = 0; y < 2; y++) {
            for (int x = 31; x <= 32; x++) {
                byte* p = &t[size_t(y * 64 + x) * 4];
                p[0] = 0;
                p[1] = 255;
            }
        }
        return t;
    }
    // A texel of a main framebuffer, as 0..1.
    static std::array<float, 4> Texel(FBO* fbo, int x, int y) {
        R_BindFBO(fbo);
        byte texel[4] = {};
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, texel);
        R_BindNullFBO();
        return {texel[0] / 255.0f, texel[1] / 255.0f, texel[2] / 255.0f, texel[3] / 255.0f};
    }
};

TEST_F(SpecialPasses, ScreenStageDrawsItsImage) {
    // The screen program belongs to the bloom set.
    if (!gl_screenShader) GTEST_SKIP() << "no screen program: bloom is off";
    const int screen = Shader("gui/screen");
    ASSERT_EQ(R_GetShaderByHandle(screen)->stages[0].type, ST_SCREENMAP);
    Begin2D(0, 0, 0, 1);
    Quad(screen, 0, 0, 32, 32);
    ExpectColor(Probe(16, 16), {1, 0, 0}, "screen stage");
    ExpectColor(Probe(48, 16), {0, 0, 1}, "beside the quad");
}

TEST_F(SpecialPasses, PortalStageDrawsItsImage) {
    ASSERT_NE(gl_portalShader, nullptr);
    const int portal = Shader("gui/portal");
    ASSERT_EQ(R_GetShaderByHandle(portal)->stages[0].type, ST_PORTALMAP);
    Begin2D(0, 0, 0, 1);
    Quad(portal, 0, 0, 32, 32);
    ExpectColor(Probe(16, 16), {0, 1, 0}, "portal stage");
}

TEST_F(SpecialPasses, APortalWithoutARangeTakesTheDefaultOne) {
    EXPECT_EQ(R_GetShaderByHandle(Shader("gui/portal"))->portalRange, 1024.0f);
    EXPECT_EQ(R_GetShaderByHandle(Shader("gui/portalFar"))->portalRange, 4096.0f);
}

TEST_F(SpecialPasses, HeatHazeDistortsThePictureBehindItThroughTheOtherMainBuffer) {
    ASSERT_NE(gl_heatHazeShader, nullptr);
    ASSERT_NE(fboSet.mainFBO[0], nullptr);
    ASSERT_NE(fboSet.mainFBO[1], nullptr);
    shader_t* haze = R_GetShaderByHandle(Shader("haze/haze"));
    ASSERT_EQ(haze->stages[0].type, ST_HEATHAZEMAP);
    re->BeginFrame();
    // Leave junk in both buffers, so a result can only come from this frame's draws.
    for (FBO* fbo : fboSet.mainFBO) {
        R_BindFBO(fbo);
        GL_ClearColor(0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    R_BindNullFBO();
    ViewTest::View view(width, height);
    view.Square(R_GetShaderByHandle(Shader("haze/stripe")), 0, 0, 100, 150);   // fills the view
    view.Square(haze, 0, 0, 50, 20);
    ViewTest::Draw(view, false);
    FBO* current = RB_CurrentMainFBO();
    FBO* other = fboSet.mainFBO[(backEnd.currentMainFBO + 1) & 1];
    const int x = width / 2, inside = height / 2, above = height - 4;
    // The stripe shows undistorted above the haze; inside it the haze shows red from beside the stripe.
    ExpectColor(Texel(current, x, above), {0, 1, 0}, "the stripe above the haze");
    ExpectColor(Texel(current, x, inside), {1, 0, 0}, "the stripe seen through the haze");
    ExpectColor(Texel(other, x, inside), {1, 0, 0}, "the other buffer keeps the first draw");
    ExpectColor(Texel(other, x, above), {0, 0, 1}, "the other buffer outside the haze");
    re->EndFrame(nullptr, nullptr);
}

// A deformed surface moves on its batch's time: the scene time less its entity's shaderTime.
TEST_F(SpecialPasses, ReflectionAndHeatHazeDeformsRunOnTheEntitysTime) {
    shader_t* wave = R_GetShaderByHandle(Shader("gui/wave"));
    shaderStage_t& stage = wave->stages[0];
    ASSERT_GT(stage.deformIndex, 0);
    const auto saved = stage.colorRenderer;
    struct Case {
        void (*pass)(shaderStage_t*);
        GLShader* program;
        const char* what;
    } cases[] = {{Render_reflection_CB, gl_reflectionShader, "reflection"}, {Render_heatHaze, gl_heatHazeShader, "heat haze"}};
    for (const Case& c : cases) {
        ASSERT_NE(c.program, nullptr) << c.what;
        stage.colorRenderer = c.pass;
        trRefEntity_t entity{};
        entity.e.shaderTime = 0.5f;
        Begin2D(3.0f);
        backEnd.currentEntity = &entity;
        Quad(Shader("gui/wave"), 0, 0, 32, 32);
        backEnd.currentEntity = nullptr;

        const std::vector<float> time = BoundUniform("u_Time");
        ASSERT_FALSE(time.empty()) << c.what;
        EXPECT_FLOAT_EQ(time[0], 2.5f) << c.what;
    }
    stage.colorRenderer = saved;
}

// The liquid program adds the grid's specular light: it reads the world's two grid images where the
// grid lies.
TEST_F(SpecialPasses, LiquidSamplesTheWorldsLightGrid) {
    ASSERT_NE(gl_liquidShader, nullptr);
    const byte texel[4] = {64, 64, 64, 128};
    ImageParams params;
    params.wrapType = {WT_EDGE_CLAMP, WT_EDGE_CLAMP};
    renderState.lightGrid1Image = R_Create3DImage("<testGrid1>", texel, 1, 1, 1, params);
    renderState.lightGrid2Image = R_Create3DImage("<testGrid2>", texel, 1, 1, 1, params);
    s_worldData.lightGridGLOrigin = {-64, -32, 16};
    s_worldData.lightGridGLScale = {0.25f, 0.125f, 0.0625f};
    renderState.world = &s_worldData;
    const int liquid = Shader("gui/screen");
    shaderStage_t& stage = R_GetShaderByHandle(liquid)->stages[0];
    const auto saved = stage.colorRenderer;
    stage.colorRenderer = Render_liquid;
    Begin2D(0);
    Quad(liquid, 0, 0, 32, 32);
    stage.colorRenderer = saved;

    const std::vector<float> origin = BoundUniform("u_LightGridOrigin"), scale = BoundUniform("u_LightGridScale");
    ASSERT_FALSE(origin.empty());
    ASSERT_FALSE(scale.empty());
    for (int i = 0; i < 3; i++) {
        EXPECT_FLOAT_EQ(origin[size_t(i)], s_worldData.lightGridGLOrigin[i]) << i;
        EXPECT_FLOAT_EQ(scale[size_t(i)], s_worldData.lightGridGLScale[i]) << i;
    }
    const std::pair<int, Image*> units[] = {{6, renderState.lightGrid1Image}, {7, renderState.lightGrid2Image}};
    for (const auto& [unit, image] : units) {
        GL_SelectTexture(unit);
        GLint bound = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_3D, &bound);
        EXPECT_EQ(GLuint(bound), image->texture->textureNum) << "unit " << unit;
    }
    GL_SelectTexture(0);
    renderState = {};
}

} // namespace
