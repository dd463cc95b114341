// The passes inside and after a view with bloom, SSAO and FXAA built at start-up: the bright pass and its
// blur read back from their framebuffers, occlusion alone on grey, motion blur, and the latched FXAA.
#include <algorithm>

#include "frame/tess/TessGL.h"
#include "ViewCommands.h"
#include "renderer/frame/view/tr_view.h"

namespace {

using TessTest::Solid;

// Draws flat-coloured squares through the post-processing passes and compares probed pixels or
// whole framebuffers with values computed on the CPU. The effects are switched on before the
// renderer starts so that their programs and buffers exist, and SetUp then brings SSAO and the
// blur count back to known values for each test. Run leaves the frame open so that a test can
// probe the picture, and End closes it. Which of the two main framebuffers is current tells how
// many full-screen passes swapped them.
class ScreenEffects : public TessTest::TessGL {
protected:
    static void SetUpTestSuite() {
        for (const char* name : {"r_bloom", "r_FXAA", "r_ssao"}) Cvar_Set(name, "1");
        auto script = [](const char* name, const char* color) {
            return std::string(name) + "\n{\n\tcull none\n\t{\n\t\tmap textures/white.png\n\t\trgbGen const ( " + color + " )\n\t}\n}\n";
        };
        StartRenderer({{"scripts/effects.shader", script("fx/pale", "0.5 1 0.5") + script("fx/grey", "0.71 0.71 0.71") +
                                                      script("fx/dim", "0.25 0.25 0.25")}},
                      {{"textures/white.png", {Solid(2, 2, 255, 255, 255), 2, 2}}});
    }
    // The cvars go back to 0 only after the base class teardown, so suites that start a renderer
    // later in the same process do not inherit the effects.
    static void TearDownTestSuite() {
        TessGL::TearDownTestSuite();
        for (const char* name : {"r_bloom", "r_FXAA", "r_ssao"}) Cvar_Set(name, "0");
    }
    void SetUp() override {
        TessGL::SetUp();
        // SSAO was on at start-up only to get its program built; tests that want it turn it on
        // themselves.
        Set("r_ssao", "0");
        Set("r_bloomPasses", "2");
    }
    // Changes the value while the renderer runs, where a plain Cvar_Set on a latched cvar would
    // wait for a restart.
    static void Set(const char* name, const char* value) { R_SetCvarUnlatched(Cvar_Find(name), value); }
    static shader_t* S(const char* name) { return R_GetShaderByHandle(Shader(name)); }
    void Run(ViewTest::View& view) {
        re->BeginFrame();
        ViewTest::Draw(view);
    }
    void End() { re->EndFrame(nullptr, nullptr); }
    int CX() const { return width / 2; }
    int CY() const { return height / 2; }
    // RGBA bytes of a framebuffer, row 0 at the bottom.
    static std::vector<uint8_t> Read(FBO* fbo) {
        R_BindFBO(fbo);
        std::vector<uint8_t> texels(size_t(fbo->width) * size_t(fbo->height) * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, fbo->width, fbo->height, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
        R_BindNullFBO();
        return texels;
    }
};

TEST_F(ScreenEffects, ThePrograms) {
    EXPECT_NE(gl_contrastShader, nullptr);
    EXPECT_NE(gl_blurXShader, nullptr);
    EXPECT_NE(gl_fxaaShader, nullptr);
    EXPECT_NE(gl_motionblurShader, nullptr);
    EXPECT_NE(gl_fogGlobalShader, nullptr);
    // The SSAO program depends on texture gather, so it is required only where the driver offers
    // that.
    if (glConfig2.textureGatherAvailable) { EXPECT_NE(gl_ssaoShader, nullptr); }
    ASSERT_NE(fboSet.contrastRenderFBO, nullptr);
}

TEST_F(ScreenEffects, WithoutBlurPassesBloomAddsTheBrightPassOnly) {
    Set("r_bloomPasses", "0");
    struct Case {
        // The scene colours are the shader constants rounded to bytes: 0.5 becomes 128, 0.71
        // becomes 181 and 0.25 becomes 64.
        const char* shader;
        std::array<float, 3> scene;
    } cases[] = {{"fx/pale", {128 / 255.0f, 1, 128 / 255.0f}}, {"fx/grey", {181 / 255.0f, 181 / 255.0f, 181 / 255.0f}},
                 {"fx/dim", {64 / 255.0f, 64 / 255.0f, 64 / 255.0f}}};
    for (const Case& c : cases) {
        ViewTest::View view(width, height);
        view.Square(S(c.shader), 0, 0, 100, 300);   // fills the view
        Run(view);
        const float luminance = 0.2125f * c.scene[0] + 0.7154f * c.scene[1] + 0.0721f * c.scene[2];
        // Only luminance above 0.71 passes, rescaled to 0..1. Pale has 0.858, which gives 0.51, so
        // its red rises from 0.502 to about 0.759 and its green is capped at 1. Grey, at 181 / 255
        // = 0.7098, stays just below the threshold and is unchanged, as is dim.
        const float bright = std::max(luminance - 0.71f, 0.0f) / 0.29f;
        std::array<float, 3> expected{};
        for (int i = 0; i < 3; i++) expected[size_t(i)] = std::min(c.scene[size_t(i)] * (1 + bright), 1.0f);
        ExpectColor(Probe(CX(), CY()), expected, c.shader);
        End();
    }
}

TEST_F(ScreenEffects, TheBlurIsBinomialAcrossAnEdge) {
    Set("r_bloomPasses", "1");
    ViewTest::View view(width, height);
    // Centred at -250 with a half size of 250, the square ends at x = 0, which puts a vertical
    // edge in the middle of the view.
    view.Square(S("fx/pale"), -250, 0, 100, 250);   // the left half of the view
    Run(view);
    End();
    FBO* contrast = fboSet.contrastRenderFBO;
    const std::vector<uint8_t> source = Read(contrast), blurred = Read(fboSet.bloomRenderFBO[1]);
    const int w = contrast->width, h = contrast->height;
    // Coordinates beyond the border repeat the edge texel, so the 7-tap kernel can be evaluated
    // near the sides.
    auto at = [&](const std::vector<uint8_t>& t, int x, int y, int c) {
        return float(t[(size_t(std::clamp(y, 0, h - 1)) * size_t(w) + size_t(std::clamp(x, 0, w - 1))) * 4 + size_t(c)]);
    };
    // The binomial coefficients of order 6; they add up to 64, the divisor used below.
    const float weights[7] = {1, 6, 15, 20, 15, 6, 1};
    int checked = 0;
    const int y = h / 2;
    for (int x = 1; x < w - 1; x++) {
        // One pass of each direction: x first into the other buffer, then y.
        float expected = 0;
        for (int j = -3; j <= 3; j++) {
            float row = 0;
            for (int i = -3; i <= 3; i++) row += weights[i + 3] * at(source, x + i, y + j, 1);
            // Each row is rounded before the vertical sum because the first pass stores its result
            // in bytes. Beside a step from 128 to 0 the dark side gets 128 * 22 / 64 = 44, then
            // 14, then 2.
            expected += weights[j + 3] * std::round(row / 64);
        }
        expected /= 64;
        EXPECT_NEAR(at(blurred, x, y, 1), expected, 2.0f) << "texel " << x;
        // Counts texels strictly between black and the full value at the lit side. A clean step
        // gives six of them; an all-black source would pass every comparison above but count none.
        checked += expected > 0 && expected < at(source, 1, y, 1);
    }
    EXPECT_GE(checked, 4) << "the edge is spread over several texels";
}

TEST_F(ScreenEffects, NegativeSSAOShowsOnlyTheOcclusionOnGrey) {
    if (!gl_ssaoShader) GTEST_SKIP() << "no texture gather";
    Set("r_ssao", "-1");
    ViewTest::View view(width, height);
    // With a half size of 40 the quad leaves the corners empty, so one view offers both a surface
    // and background to probe.
    view.Square(S("fx/dim"), 0, 0, 100, 40);
    Run(view);
    // A flat quad facing the view occludes nothing; the empty background keeps the grey.
    ExpectColor(Probe(CX(), CY()), {1, 1, 1}, "on the quad");
    ExpectColor(Probe(5, 5), {1, 1, 1}, "background");
    End();
    Set("r_ssao", "0");
    Run(view);
    // The same view now shows its own colour again, so the white above came from the SSAO mode and
    // not from the square.
    ExpectColor(Probe(CX(), CY()), {64 / 255.0f, 64 / 255.0f, 64 / 255.0f}, "without SSAO");
    End();
}

TEST_F(ScreenEffects, MotionBlurOfAUniformAreaChangesNothingAndSwapsTheTarget) {
    for (float blur : {0.0f, 0.01f}) {
        ViewTest::View view(width, height);
        view.refdef.blurVec = {blur, 0, 0};
        view.Square(S("fx/dim"), 0, 0, 100, 300);
        // Read before Run, since the passes in it swap the current target between 0 and 1.
        const int before = backEnd.currentMainFBO;
        Run(view);
        ExpectColor(Probe(CX(), CY()), {64 / 255.0f, 64 / 255.0f, 64 / 255.0f}, "blur " + std::to_string(blur));
        // FXAA flips the target once per scene; the blur once more.
        EXPECT_EQ(backEnd.currentMainFBO, blur == 0 ? 1 - before : before) << blur;
        End();
    }
}

TEST_F(ScreenEffects, FXAAIsLatched) {
    ASSERT_TRUE(r_FXAAOn());
    // Uses Cvar_Set and not the fixture's Set, which would bypass the latch under test.
    Cvar_Set("r_FXAA", "0");
    EXPECT_TRUE(r_FXAAOn()) << "a run-time change waits for the restart";
    ViewTest::View view(width, height);
    view.Square(S("fx/dim"), 0, 0, 100, 300);
    const int before = backEnd.currentMainFBO;
    Run(view);
    // The single swap shows that the FXAA pass still ran although the cvar was set to 0.
    EXPECT_EQ(backEnd.currentMainFBO, 1 - before);
    ExpectColor(Probe(CX(), CY()), {64 / 255.0f, 64 / 255.0f, 64 / 255.0f}, "a flat area is left alone");
    End();
    // Puts the cvar back in step with the running renderer for whatever runs next.
    Cvar_Set("r_FXAA", "1");
}

} // namespace
