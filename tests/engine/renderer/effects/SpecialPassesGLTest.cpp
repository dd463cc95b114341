// The special colour passes on screen-space quads: screen and portal stages draw their texture, and
// a portal stage that named no range takes the default one.
#include "tess/TessGL.h"

namespace {

using TessTest::Solid;

class SpecialPasses : public TessTest::TessGL {
protected:
    static void SetUpTestSuite() {
        StartRenderer({{"scripts/special.shader",
                        "gui/screen\n{\n\t{\n\t\tstage screenMap\n\t\tmap textures/red.png\n\t}\n}\n"
                        "gui/portal\n{\n\t{\n\t\tstage portalMap\n\t\tmap textures/green.png\n\t}\n}\n"
                        "gui/portalFar\n{\n\tportal 4096\n\t{\n\t\tstage portalMap\n\t\tmap textures/green.png\n\t}\n}\n"}},
                      {{"textures/red.png", {Solid(2, 2, 255, 0, 0), 2, 2}},
                       {"textures/green.png", {Solid(2, 2, 0, 255, 0), 2, 2}}});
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

} // namespace
