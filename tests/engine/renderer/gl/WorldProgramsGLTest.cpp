// The world programs' start under a running renderer: GL errors pending from the world load are
// reported before the programs are built.
#include "LogCapture.h"
#include "RendererFixture.h"
#include "renderer/gl/GLSL.h"

namespace {

class WorldPrograms : public RendererTest::RendererFixture {};

TEST_F(WorldPrograms, PendingGLErrorsAreReportedFirst) {
    ASSERT_TRUE(Start({{"r_checkGLErrors", "1"}}));
    for (bool pending : {false, true}) {
        TestSupport::CapturedLog log;
        // An enum no GL call takes.
        if (pending) glEnable(0x7fff);
        GLSL_InitWorldPrograms(16);
        EXPECT_EQ(log.Count("OpenGL error GL_INVALID_ENUM detected at"), pending ? 1 : 0) << "pending " << pending;
        EXPECT_TRUE(!pending || log.Contains("tr_glsl.cpp")) << "reported by the world programs' start";
    }
    Cvar_Set("r_checkGLErrors", "-1");
}

} // namespace
