// The framebuffers of a renderer start, as "listFBOs" prints them under each setting, and the rules of
// creating and binding one.
#include <algorithm>

#include "ExpectDrop.h"
#include "LogCapture.h"
#include "RendererFixture.h"
#include "renderer/gl/gl_shader_programs.h"
#include "renderer/frame/view/tr_view.h"

namespace {

// Starts a renderer inside each test and can start it again with other cvars. The global re tells
// Restart whether a renderer is still up.
class Framebuffers : public RendererTest::RendererFixture {
protected:
    // The base tears the renderer down first, and re is cleared after it so that a later Restart
    // does not shut down a second time. Cvar values outlive a renderer, so the two that change the
    // framebuffer list go back to 0.
    void TearDown() override {
        RendererFixture::TearDown();
        re = nullptr;
        for (const char* name : {"r_bloom", "cg_shadows"}) Cvar_Set(name, "0");
    }
    void Restart(const std::vector<std::pair<std::string, std::string>>& cvars) {
        // The first call in a test finds re null and skips the shutdown. Otherwise the shutdown
        // comes before Hunk_Clear, so the renderer does not clean up with the hunk already emptied
        // under it.
        if (re) re->Shutdown(true);
        Hunk_Clear();
        ASSERT_TRUE(Start(cvars));
    }
    // Keeps the order of fboSet.fbos, so comparing the result checks the order of creation slots
    // as well as the names.
    static std::vector<std::string> Names() {
        std::vector<std::string> names;
        for (int i = 0; i < fboSet.numFBOs; i++) names.push_back(fboSet.fbos[i]->name);
        return names;
    }
};

TEST_F(Framebuffers, TheStartUpSetFollowsTheSettingsAndIsComplete) {
    const std::vector<std::string> always = {"_main[0]", "_main[1]", "_depthtile1", "_depthtile2", "_lighttile", "_portalRender"};
    std::vector<std::string> shadows;
    for (int i = 0; i < 5; i++) shadows.push_back("_shadowMap" + std::to_string(i));
    for (int i = 0; i < 5; i++) shadows.push_back("_sunShadowMap" + std::to_string(i));
    struct Case {
        std::vector<std::pair<std::string, std::string>> cvars;
        std::vector<std::string> expected;
    };
    std::vector<Case> cases = {{{}, always}, {{{"r_bloom", "1"}}, always}};
    // Bloom targets come after _portalRender, which makes nine names in this case.
    cases[1].expected.insert(cases[1].expected.end(), {"_contrastRender", "_bloomRender0", "_bloomRender1"});
    for (int mode = 2; mode <= 6; mode++) {
        // Sets r_bloom back to 0 explicitly, because the case before left it at 1 and a restart
        // does not reset it.
        Case c{{{"cg_shadows", std::to_string(mode)}, {"r_bloom", "0"}}, always};
        // Index 5 lies between _lighttile and _portalRender, so the ten shadow targets go before
        // the portal one: 5 + 10 + 1 = 16 names.
        c.expected.insert(c.expected.begin() + 5, shadows.begin(), shadows.end());
        cases.push_back(c);
    }
    for (const Case& c : cases) {
        std::string what = c.cvars.empty() ? "defaults" : c.cvars[0].first + " " + c.cvars[0].second;
        // Captures from before the restart, so a warning from a check made during start-up is
        // counted too.
        TestSupport::CapturedLog log;
        Restart(c.cvars);
        EXPECT_EQ(Names(), c.expected) << what;
        EXPECT_EQ(log.Count("R_CheckFBO"), 0) << what;
        for (int i = 0; i < fboSet.numFBOs; i++) {
            // Targets made without storage get it, and are complete, once bound.
            R_BindFBO(fboSet.fbos[i]);
            EXPECT_TRUE(R_CheckFBO(fboSet.fbos[i])) << what << ": " << fboSet.fbos[i]->name;
        }
        R_BindNullFBO();
        EXPECT_EQ(fboSet.mainFBO[0]->width, glConfig.vidWidth);
        // Null unless bloom is on. The quarter is cut, not rounded: a window 1366 wide gives 341.
        if (fboSet.contrastRenderFBO) {
            EXPECT_EQ(fboSet.contrastRenderFBO->width, int(glConfig.vidWidth * 0.25f));
        }
        // Null in the cases without shadows, which have no sizes to compare.
        if (fboSet.shadowMapFBO[0]) {
            for (int i = 0; i < 5; i++) EXPECT_EQ(fboSet.shadowMapFBO[i]->width, tr.shadowMapResolutions[i]) << what;
            EXPECT_EQ(tr.shadowMapResolutions[0], 1024);
            EXPECT_EQ(tr.shadowMapResolutions[4], 64);
        }
    }
}

TEST_F(Framebuffers, ListFBOsPrintsEachWithItsSize) {
    ASSERT_TRUE(Start());
    TestSupport::CapturedLog log;
    Cmd::BufferCommandText("listFBOs");
    Cmd::ExecuteCommandBuffer();
    EXPECT_TRUE(log.Contains("             size       name"));
    EXPECT_TRUE(log.Contains(std::string(58, '-')));
    EXPECT_TRUE(log.Contains(Str::Sprintf("     0: %4i %4i _main[0]", glConfig.vidWidth, glConfig.vidHeight)));
    // The index is read from the FBO because it moves with the settings: 5 by default, 15 once the
    // ten shadow targets stand before it.
    EXPECT_TRUE(log.Contains(Str::Sprintf("  %4i: %4i %4i _portalRender", fboSet.portalRenderFBO->index, glConfig.vidWidth,
                                          glConfig.vidHeight)));
    EXPECT_TRUE(log.Contains(Str::Sprintf(" %i FBOs", fboSet.numFBOs)));
}

TEST_F(Framebuffers, FXAASwitchedOnAtRunTimeWaitsForARestart) {
    // Set before the start, so the renderer comes up without FXAA. Changing the cvar afterwards
    // must leave both r_FXAAOn() and the shader pointer as they were, so the two agree until the
    // restart picks up the new value.
    Cvar_Set("r_FXAA", "0");
    ASSERT_TRUE(Start());
    Cvar_Set("r_FXAA", "1");
    EXPECT_FALSE(r_FXAAOn());
    EXPECT_EQ(gl_fxaaShader, nullptr);
    Restart({});
    EXPECT_TRUE(r_FXAAOn());
    EXPECT_NE(gl_fxaaShader, nullptr);
    // TearDown does not reset this cvar.
    Cvar_Set("r_FXAA", "0");
}

TEST_F(Framebuffers, AOnePixelWindowStillGetsOnePixelTileTargets) {
    // A target sized as a fraction of the window could round down to 0 here, a size that
    // R_CreateFBO refuses with a drop.
    ASSERT_TRUE(Start({{"r_mode", "-1"}, {"r_customwidth", "1"}, {"r_customheight", "1"}}));
    // A window system may enforce a minimum window size. The case cannot be tested then, so it is
    // skipped and not failed.
    if (glConfig.vidWidth != 1 || glConfig.vidHeight != 1) GTEST_SKIP() << "the window system gave " << glConfig.vidWidth << "x" << glConfig.vidHeight;
    for (FBO* fbo : {fboSet.depthtile1FBO, fboSet.depthtile2FBO, fboSet.lighttileFBO}) {
        ASSERT_NE(fbo, nullptr);
        EXPECT_EQ(fbo->width, 1) << fbo->name;
        EXPECT_EQ(fbo->height, 1) << fbo->name;
        EXPECT_TRUE(R_CheckFBO(fbo)) << fbo->name;
    }
    Cvar_Set("r_mode", "3");
}

TEST_F(Framebuffers, CreationRefusesBadNamesSizesAndAFullList) {
    ASSERT_TRUE(Start());
    // 63 characters, 64 with the terminating null, is the longest name accepted. The first
    // creation combines it with the greatest allowed width, so both upper bounds are seen to pass
    // before one more of each is refused.
    const std::string longest(63, 'n');
    FBO* fbo = R_CreateFBO(longest.c_str(), glConfig2.maxRenderbufferSize, 1);
    EXPECT_STREQ(fbo->name, longest.c_str());
    EXPECT_DROP(R_CreateFBO((longest + "n").c_str(), 4, 4), "R_CreateFBO: \"" + longest + "n\" is too long");
    EXPECT_DROP(R_CreateFBO("w", 0, 4), "R_CreateFBO: bad width 0");
    EXPECT_DROP(R_CreateFBO("w", glConfig2.maxRenderbufferSize + 1, 4),
                "R_CreateFBO: bad width " + std::to_string(glConfig2.maxRenderbufferSize + 1));
    EXPECT_DROP(R_CreateFBO("h", 4, -1), "R_CreateFBO: bad height -1");
    while (fboSet.numFBOs < MAX_FBOS) R_CreateFBO("filler", 4, 4);
    // Stands last because the list is full from here on.
    EXPECT_DROP(R_CreateFBO("one too many", 4, 4), "R_CreateFBO: MAX_FBOS hit");
}

// The driver zero-fills a target when it is made, and most views use neither the second main target nor
// the portal target: their storage is made when one is first bound, as a framebuffer or as a texture.
TEST_F(Framebuffers, TargetsFewViewsUseGetTheirStorageWhenFirstBound) {
    ASSERT_TRUE(Start());
    // Asks GL for the width of level 0 and not the Image, whose own fields could not show whether
    // storage exists. A width of 0 means no storage yet. The raw bind goes round the renderer, so
    // the previous texture is bound again before returning.
    auto width = [](const Image* image) {
        GLint previous = 0, levelWidth = -1;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
        glBindTexture(GL_TEXTURE_2D, image->texnum);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &levelWidth);
        glBindTexture(GL_TEXTURE_2D, GLuint(previous));
        return levelWidth;
    };
    Image* second = builtinImages.currentRenderImage[1];
    Image* portal = builtinImages.portalRenderImage;
    EXPECT_EQ(width(builtinImages.currentRenderImage[0]), glConfig.vidWidth);
    EXPECT_EQ(width(second), 0);
    EXPECT_EQ(width(portal), 0);

    TestSupport::CapturedLog log;
    R_BindFBO(fboSet.mainFBO[1]);
    EXPECT_EQ(width(second), glConfig.vidWidth);
    EXPECT_TRUE(R_CheckFBO(fboSet.mainFBO[1]));
    R_BindNullFBO();
    GL_SelectTexture(0);
    // The portal image takes the other route: its storage comes from a bind as a texture, before
    // its framebuffer is ever bound in this test.
    GL_Bind(portal);
    EXPECT_EQ(width(portal), glConfig.vidWidth);
    // Unbound first, so the image is not a bound texture and a render target at the same time.
    GL_Unbind(portal);
    R_BindFBO(fboSet.portalRenderFBO);
    EXPECT_TRUE(R_CheckFBO(fboSet.portalRenderFBO));
    R_BindNullFBO();
    EXPECT_EQ(log.Count("R_CheckFBO"), 0);
}

TEST_F(Framebuffers, BindingIsCachedAndTheCheckRestoresTheRealBinding) {
    ASSERT_TRUE(Start());
    FBO* main = fboSet.mainFBO[0];
    R_BindFBO(main);
    GLint bound = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(GLuint(bound), main->frameBuffer);
    // Behind the cache's back: a second bind of the cached FBO issues no call, so GL keeps the portal one.
    glBindFramebuffer(GL_FRAMEBUFFER, fboSet.portalRenderFBO->frameBuffer);
    R_BindFBO(main);
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(GLuint(bound), fboSet.portalRenderFBO->frameBuffer);
    ASSERT_NE(fboSet.depthtile1FBO, nullptr);
    // The check has to bind the framebuffer it looks at. Afterwards it restores what GL really had
    // bound, the portal one, and not what glState.currentFBO claims, which stays main.
    EXPECT_TRUE(R_CheckFBO(fboSet.depthtile1FBO));
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(GLuint(bound), fboSet.portalRenderFBO->frameBuffer);
    EXPECT_EQ(glState.currentFBO, main);
    // The cache still holds main, so this call reaches GL and brings the cache and the real
    // binding together again.
    R_BindNullFBO();
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(bound, 0);
    EXPECT_EQ(glState.currentFBO, nullptr);

    // An incomplete framebuffer warns with its name.
    FBO* empty = R_CreateFBO("empty", 8, 8);
    TestSupport::CapturedLog log;
    EXPECT_FALSE(R_CheckFBO(empty));
    EXPECT_TRUE(log.Contains("R_CheckFBO: (empty) Framebuffer incomplete, missing attachment"));
    // The attachment goes to the framebuffer that is bound, so one is bound first. A 3D target is
    // refused with a warning and not with a drop.
    R_BindFBO(empty);
    R_AttachFBOTexture2D(GL_TEXTURE_3D, 0);
    EXPECT_TRUE(log.Contains("R_AttachFBOTexture2D: invalid target " + std::to_string(GL_TEXTURE_3D)));
    R_BindNullFBO();
}

} // namespace
