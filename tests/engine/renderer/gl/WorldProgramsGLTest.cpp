// The program set's and the world programs' start under a running renderer: GL errors pending from
// earlier GL work are reported before the programs are made.
#include "LogCapture.h"
#include "RendererFixture.h"
#include "renderer/frame/Frame.h"
#include "renderer/gl/GLSL.h"

namespace {

class WorldPrograms : public RendererTest::RendererFixture {};

TEST_F(WorldPrograms, PendingGLErrorsAreReportedFirst) {
    ASSERT_TRUE(Start({{"r_checkGLErrors", "1"}}));
    struct Case {
        const char* name;
        void (*start)();
    };
    const Case cases[] = {
        {"world programs", [] { GLSL_InitWorldPrograms(16); }},
        {"program set of glsl_restart", [] { R_GLSLRestart_f(); }},
    };
    for (const Case& c : cases) {
        for (bool pending : {false, true}) {
            SCOPED_TRACE(c.name);
            TestSupport::CapturedLog log;
            // An enum no GL call takes.
            if (pending) glEnable(0x7fff);
            c.start();
            EXPECT_EQ(log.Count("OpenGL error GL_INVALID_ENUM detected at"), pending ? 1 : 0) << "pending " << pending;
            EXPECT_TRUE(!pending || log.Contains("tr_glsl.cpp")) << "reported by the start itself";
        }
    }
    Cvar_Set("r_checkGLErrors", "-1");
}

} // namespace
