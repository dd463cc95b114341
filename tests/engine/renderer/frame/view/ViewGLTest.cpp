// Views drawn by the back end from hand-built commands: the scene goes into the main framebuffer and
// reaches the window through the camera effects; hyperspace, visibility queries and the oblique
// near plane of portal views.
#include <functional>

#include "frame/tess/TessGL.h"
#include "ViewCommands.h"
#include "renderer/frame/view/tr_view.h"

namespace {

using TessTest::Solid;

class Views : public TessTest::TessGL {
protected:
    static void SetUpTestSuite() {
        auto script = [](const char* name, const char* extra, const char* color) {
            return std::string(name) + "\n{\n\tcull none\n" + extra + "\t{\n\t\tmap textures/white.png\n\t\trgbGen const ( " + color +
                   " )\n\t}\n}\n";
        };
        StartRenderer({{"scripts/view.shader", script("view/green", "", "0.25 0.5 0.25") + script("view/blue", "", "0 0 0.25") +
                                                   script("view/depth", "\tsort 2\n", "1 1 1")}},
                      {{"textures/white.png", {Solid(2, 2, 255, 255, 255), 2, 2}}});
    }
    void TearDown() override { Cvar_Set("r_gamma", "1"); }

    static shader_t* S(const char* name) { return R_GetShaderByHandle(Shader(name)); }
    void Run(ViewTest::View& view) {
        re->BeginFrame();
        GL_ClearColor(0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        ViewTest::Draw(view);
    }
    void End() { re->EndFrame(nullptr, nullptr); }
    // The two quads drawn and post-processed into the window: its pixels, read after `afterPass` has
    // looked at the GL state the pass left.
    std::vector<uint8_t> PostProcessed(const std::function<void()>& afterPass) {
        ViewTest::View view(width, height);
        view.parms.gradingWeights[0] = 1;
        view.Square(S("view/green"), 0, 0, 100, 60);
        view.Square(S("view/blue"), 0, 0, 50, 10);
        re->BeginFrame();
        GL_ClearColor(0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        ViewTest::Draw(view, false);
        GL_BindNullProgram();
        ViewTest::Queue<RenderPostProcessCommand>(view);
        R_FlushRenderCommands();
        afterPass();
        std::vector<uint8_t> rgba(size_t(width) * size_t(height) * 4);
        R_BindNullFBO();
        glReadBuffer(GL_BACK);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        End();
        return rgba;
    }
    size_t Centre() const { return (size_t(CY()) * size_t(width) + size_t(CX())) * 4; }
    int CX() const { return width / 2; }
    int CY() const { return height / 2; }
};

TEST_F(Views, TwoQuadsReachTheWindowThroughTheCameraEffects) {
    ASSERT_NE(gl_cameraEffectsShader, nullptr);
    struct Case {
        const char* what;
        const char* gamma;
        float weight;   // of grading slot 0
        int rdflags;
        std::array<float, 3> near, far;
    } cases[] = {
        {"gamma 1", "1", 1, 0, {0, 0, 0.251f}, {0.251f, 0.502f, 0.251f}},
        {"gamma 2", "2", 1, 0, {0, 0, 0.501f}, {0.501f, 0.708f, 0.501f}},
        {"half grading weight, gamma 2", "2", 0.5f, 0, {0, 0, 0.354f}, {0.354f, 0.501f, 0.354f}},
        {"no grading weights: ungraded", "1", 0, 0, {0, 0, 0.251f}, {0.251f, 0.502f, 0.251f}},
        {"no world: no camera effects", "2", 0.5f, RDF_NOWORLDMODEL, {0, 0, 0.251f}, {0.251f, 0.502f, 0.251f}},
    };
    for (const Case& c : cases) {
        Cvar_Set("r_gamma", c.gamma);
        ViewTest::View view(width, height, c.rdflags);
        view.parms.gradingWeights[0] = c.weight;
        view.Square(S("view/green"), 0, 0, 100, 60);
        view.Square(S("view/blue"), 0, 0, 50, 10);   // nearer, drawn over the centre
        Run(view);
        ExpectColor(Probe(CX(), CY()), c.near, std::string(c.what) + ": near quad");
        ExpectColor(Probe(CX() + width / 8, CY()), c.far, std::string(c.what) + ": far quad");
        End();
    }
}

// Light factor 1, gamma 1 and grading by the untouched identity tables change no pixel: the view is
// copied into the window without the camera-effects program, and the copy is what the pass draws.
TEST_F(Views, IdentityCameraEffectsCopyTheViewAsThePassWouldDrawIt) {
    ASSERT_NE(gl_cameraEffectsShader, nullptr);
    ASSERT_TRUE(r_colorGrading.Get());
    bool copied = true, drawn = false;
    const std::vector<uint8_t> copy = PostProcessed([&] { copied = glState.currentProgram != nullptr; });
    EXPECT_FALSE(copied) << "no program drew the identity camera effects";
    // A table the game set makes the pass run; the table itself is still the identity.
    glState.colorgradeSlots[0] = builtinImages.whiteImage;
    const std::vector<uint8_t> pass = PostProcessed([&] { drawn = glState.currentProgram != nullptr; });
    glState.colorgradeSlots[0] = nullptr;
    EXPECT_TRUE(drawn) << "the camera-effects program drew the graded view";
    EXPECT_TRUE(copy == pass) << "the copy differs from the pass";
    EXPECT_NEAR(copy[Centre() + 2], 64, 1) << "the near quad's blue";
}

// A map light factor makes the pass run. Ungraded, it is drawn by the program that applies the light
// factor alone and leaves the grading table unbound, and its picture is the one that grading by the
// identity table gives.
TEST_F(Views, AnUngradedPassAppliesTheLightFactorAlone) {
    ASSERT_TRUE(r_colorGrading.Get());
    ASSERT_NE(gl_cameraLightFactorShader, nullptr);
    const float inverseLightFactor = tr.mapInverseLightFactor;
    tr.mapInverseLightFactor = 0.5f;
    GLuint ungradedProgram = 0, gradedProgram = 0;
    auto seen = [](GLint& table, GLuint& program) {
        GL_SelectTexture(3);
        glGetIntegerv(GL_TEXTURE_BINDING_3D, &table);
        program = GL_ProgramName(glState.currentProgram);
    };
    GLint ungradedTable = -1, gradedTable = -1;
    const std::vector<uint8_t> ungraded = PostProcessed([&] { seen(ungradedTable, ungradedProgram); });
    glState.colorgradeSlots[0] = builtinImages.whiteImage;
    const std::vector<uint8_t> graded = PostProcessed([&] { seen(gradedTable, gradedProgram); });
    glState.colorgradeSlots[0] = nullptr;
    tr.mapInverseLightFactor = inverseLightFactor;
    EXPECT_EQ(ungradedProgram, gl_cameraLightFactorShader->permutationTable[0].program);
    EXPECT_EQ(gradedProgram, gl_cameraEffectsShader->permutationTable[0].program);
    EXPECT_EQ(ungradedTable, 0);
    EXPECT_EQ(GLuint(gradedTable), builtinImages.colorGradeImage->texnum);
    EXPECT_TRUE(ungraded == graded) << "the ungraded pass differs from the identity grading";
    // The scene is drawn at half its light and the pass doubles it.
    EXPECT_NEAR(ungraded[Centre() + 2], 64, 1) << "the near quad's blue";
}

TEST_F(Views, HyperspaceClearsToTheGreyOfTheClock) {
    for (int time : {0x180, 0x1ff, 0x2040}) {
        ViewTest::View view(width, height, RDF_HYPERSPACE);
        view.refdef.time = time;
        view.Square(S("view/green"), 0, 0, 100, 60);
        Run(view);
        float grey = float(time & 255) / 255.0f;
        ExpectColor(Probe(CX(), CY()), {grey, grey, grey}, "time " + std::to_string(time));
        End();
    }
}

TEST_F(Views, VisibilityTestsAreMeasuredOneFrameLate) {
    visTestQueued_t tests[2] = {};
    tests[0].handle = 1;
    tests[0].position = {0, 0, -60};   // in front of the occluder at 100
    tests[0].area = 2;
    tests[1].handle = 2;
    tests[1].position = {0, 0, -150};  // behind it
    tests[1].area = 2;
    for (visTestQueued_t& t : tests) t.result = -1;
    auto frame = [&] {
        ViewTest::View view(width, height);
        view.refdef.visTests = tests;
        view.refdef.numVisTests = 2;
        view.Square(S("view/depth"), 0, 0, 100, 60);
        Run(view);
        glFinish();
        End();
        for (visTestQueued_t& t : tests) t.changed = 0;
    };
    tests[0].changed = tests[1].changed = 1;
    frame();
    EXPECT_EQ(tests[0].result, -1) << "no result in the frame that issued the queries";
    frame();
    EXPECT_NEAR(tests[0].result, 1.0f, 0.01f);
    EXPECT_NEAR(tests[1].result, 0.0f, 0.01f);

    // Nothing drawn at all: the quad is outside the view, so no sample passes either query.
    visTestQueued_t outside{};
    outside.handle = 3;
    outside.position = {0, 0, 50};   // behind the eye
    outside.area = 2;
    outside.changed = 1;
    outside.result = -1;
    for (int i = 0; i < 2; i++) {
        ViewTest::View view(width, height);
        view.refdef.visTests = &outside;
        view.refdef.numVisTests = 1;
        Run(view);
        glFinish();
        End();
        outside.changed = 0;
    }
    EXPECT_EQ(outside.result, 0.0f);
}

TEST_F(Views, APortalOpensItsStencilAreaForTheSubViewAndClosesItAfter) {
    ViewTest::View main(width, height);
    main.Square(S("view/green"), 0, 0, 100, 20);   // the portal surface
    main.Finish();
    const drawSurf_t portal = main.surfaces[0];
    auto stencilAndDepth = [&](int x, int y) {
        R_BindFBO(fboSet.mainFBO[backEnd.currentMainFBO]);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        uint8_t stencil = 0;
        float depth = 0;
        glReadPixels(x, y, 1, 1, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, &stencil);
        glReadPixels(x, y, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
        return std::pair<int, float>(stencil, depth);
    };
    re->BeginFrame();
    ViewTest::Queue<ClearBufferCommand>(main);
    if (auto* cmd = ViewTest::Queue<PreparePortalCommand>(main)) cmd->surface = portal;
    R_FlushRenderCommands();
    auto [inside, insideDepth] = stencilAndDepth(CX(), CY());
    auto [outside, outsideDepth] = stencilAndDepth(5, 5);
    EXPECT_EQ(inside, 1) << "L + 1 inside the portal during the sub-view";
    EXPECT_EQ(outside, 0);
    EXPECT_FLOAT_EQ(insideDepth, 1.0f) << "the area's depth is pushed to the far plane";
    EXPECT_TRUE(glIsEnabled(GL_STENCIL_TEST));

    // The sub-view draws only where the stencil holds L + 1.
    ViewTest::View sub(width, height);
    sub.parms.portalLevel = 1;
    sub.parms.isPortal = true;
    sub.parms.portalPlane.normal = {0, 0, 1};
    sub.parms.portalPlane.distance = 50;
    sub.Square(S("view/blue"), 0, 0, 200, 300);
    sub.Finish();
    if (auto* cmd = ViewTest::Queue<DrawViewCommand>(sub)) cmd->depthPass = 0;
    if (auto* cmd = ViewTest::Queue<FinalisePortalCommand>(main)) cmd->surface = portal;
    R_FlushRenderCommands();
    EXPECT_EQ(stencilAndDepth(CX(), CY()).first, 0) << "back to L afterwards";
    EXPECT_EQ(stencilAndDepth(5, 5).first, 0);
    EXPECT_FALSE(glIsEnabled(GL_STENCIL_TEST));
    EXPECT_EQ(glState.glStateBitsMask, 0u);
    R_BindNullFBO();
    re->EndFrame(nullptr, nullptr);
}

// The frame's statistics count the portal views drawn; the main pass of a view at level 0 is none.
TEST_F(Views, PortalViewsAreCounted) {
    re->BeginFrame();
    ViewTest::View main(width, height);
    main.Square(S("view/green"), 0, 0, 100, 20);
    ViewTest::Draw(main, false);
    EXPECT_EQ(backEnd.pc.c_portalViews, 0);
    for (int level : {1, 2}) {
        ViewTest::View sub(width, height);
        sub.parms.portalLevel = level;
        sub.parms.isPortal = true;
        sub.Square(S("view/blue"), 0, 0, 200, 300);
        sub.Finish();
        if (auto* cmd = ViewTest::Queue<DrawViewCommand>(sub)) cmd->depthPass = 1;
        R_FlushRenderCommands();
        EXPECT_EQ(backEnd.pc.c_portalViews, level - 1) << "not counted by the depth pass";
        if (auto* cmd = ViewTest::Queue<DrawViewCommand>(sub)) cmd->depthPass = 0;
        R_FlushRenderCommands();
        EXPECT_EQ(backEnd.pc.c_portalViews, level);
    }
    R_BindNullFBO();
    re->EndFrame(nullptr, nullptr);
    EXPECT_EQ(backEnd.pc.c_portalViews, 0) << "cleared with the frame";
}

TEST_F(Views, TheObliqueNearPlaneIsThePortalClipPlane) {
    const Matrix4 p = ViewTest::Perspective(90, 4.0f / 3.0f, 4, 1000);
    const float planes[][4] = {{0, 0, 1, 0}, {0, 0, 1, 20}, {0.6f, 0, 0.8f, 5}, {0, -0.6f, 0.8f, 12}};
    for (const auto& plane : planes) {
        Matrix4 q = RB_ObliqueProjection(p, plane);
        // The clip-space near plane is row 3 + row 2 of the matrix; it must be a multiple of the plane.
        const float near[4] = {q[2] + q[3], q[6] + q[7], q[10] + q[11], q[14] + q[15]};
        float scale = near[2] / plane[2];
        EXPECT_GT(std::fabs(scale), 0.01f);
        for (int i = 0; i < 4; i++) EXPECT_NEAR(near[i], scale * plane[i], 1e-4f * std::fabs(scale)) << "component " << i;
        // Rows 0, 1 and 3 are untouched.
        for (int i : {0, 1, 3}) {
            for (int col = 0; col < 4; col++) EXPECT_EQ(q[col * 4 + i], p[col * 4 + i]);
        }
    }
}

} // namespace
