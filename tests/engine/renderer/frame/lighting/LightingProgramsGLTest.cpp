// The forward-lighting and shadow-fill programs build in every permutation under each shadowing
// mode, and join the program set only where the light renderer and shadow mapping need them.
#include <gtest/gtest.h>

#include <string>

#include "LogCapture.h"
#include "gl/GLTestContext.h"
#include "renderer/gl/GLSL.h"
#include "renderer/gl/gl_shader_programs.h"

namespace {

// Checks which lighting programs the shader manager creates for given settings, and that each
// created program builds in the permutations it accepts. One GL context and one feature query
// serve the whole suite, while each manager is local to its test and set up by Prepare before
// InitShaders runs. The programs are reached through global pointers, so a manager's programs are
// shut down first and the pointers cleared after, before another manager is made.
class LightingPrograms : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        context = new TestSupport::GLTestContext(16, 16);
        // The feature query needs a live context, so it is skipped when creation failed; SetUp
        // then stops each test with the context's error.
        if (context->Ready()) features = GLSL_QueryFeatures();
    }
    static void TearDownTestSuite() {
        delete context;
        context = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(context->Ready()) << context->Error(); }

    static void Prepare(GLShaderManager& m, int shadows, int renderer) {
        m.features = features;
        m.settings = GLSLSettings();
        m.settings.glslCache = false;
        m.settings.shadows = shadows;
        m.settings.realtimeLightingRenderer = renderer;
        m.settings.softShadows = 1;   // PCF, so the filtered lookups compile too
        m.settings.reliefMapping = true;
        m.shaderKind = ShaderKind::BUILTIN;
    }
    // Counts the table entries that hold a GL program. Zero is never a valid program name, so it
    // marks an entry that was not built.
    static int Built(const GLShader* program) {
        int built = 0;
        for (const GLPermutation& permutation : program->permutationTable) built += permutation.program != 0;
        return built;
    }
    // Tries each on/off combination of the program's macros and counts those GetCompileMacros
    // accepts: three macros give bit patterns 0 to 7. The text is scratch output and is not read.
    static int Valid(GLShader* program) {
        std::string text;
        int valid = 0;
        for (uint32_t bits = 0; bits < (1u << program->macroList.size()); ++bits) valid += program->GetCompileMacros(bits, text);
        return valid;
    }

    static inline TestSupport::GLTestContext* context = nullptr;
    static inline GLSLFeatures features;
};

// A shadowing mode per test, so the modes' builds run side by side as separate test entries.
class EveryLightingPermutation : public LightingPrograms, public ::testing::WithParamInterface<int> {};

TEST_P(EveryLightingPermutation, BuildsUnderTheShadowingMode) {
    const int shadows = GetParam();
    TestSupport::CapturedLog log;
    GLShaderManager m;
    Prepare(m, shadows, 0);
    m.InitShaders();
    ASSERT_NE(gl_forwardLightingShader_omniXYZ, nullptr);
    ASSERT_NE(gl_forwardLightingShader_projXYZ, nullptr);
    ASSERT_NE(gl_forwardLightingShader_directionalSun, nullptr);
    // Mode 1 expects no fill program, so its pointer is null and the loop below skips it.
    EXPECT_EQ(gl_shadowFillShader != nullptr, shadows > 1);
    m.BuildPendingShaders();
    GLShader* programs[] = {gl_forwardLightingShader_omniXYZ, gl_forwardLightingShader_projXYZ,
                            gl_forwardLightingShader_directionalSun, gl_shadowFillShader};
    for (GLShader* program : programs) {
        if (!program) continue;
        EXPECT_EQ(Built(program), Valid(program)) << program->name;
        // Without this check, a program with no accepted and no built permutations would pass the
        // comparison above as 0 == 0.
        EXPECT_GT(Built(program), 0) << program->name;
    }
    EXPECT_EQ(log.Count("Couldn't compile"), 0);
    m.ShutdownPrograms();
    GLSL_ClearProgramPointers();
}

// No shadow maps, ESM, VSM, EVSM (the 32-bit modes share the 16-bit texts).
INSTANTIATE_TEST_SUITE_P(ShadowingModes, EveryLightingPermutation, ::testing::Values(1, 2, 4, 6),
                         [](const ::testing::TestParamInfo<int>& info) { return "cg_shadows" + std::to_string(info.param); });

TEST_F(LightingPrograms, TheTiledRendererKeepsOnlyTheProjectiveProgramForShadows) {
    struct Case {
        int shadows;
        bool proj, omni, fill;
    } cases[] = {{1, false, false, false}, {2, true, false, true}};
    // The omni flag also stands for the directional sun program, which is expected to be present
    // or absent together with it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shadows);
        GLShaderManager m;
        Prepare(m, c.shadows, 1);
        m.settings.lazyShaders = 2;
        m.InitShaders();
        EXPECT_EQ(gl_forwardLightingShader_projXYZ != nullptr, c.proj);
        EXPECT_EQ(gl_forwardLightingShader_omniXYZ != nullptr, c.omni);
        EXPECT_EQ(gl_forwardLightingShader_directionalSun != nullptr, c.omni);
        EXPECT_EQ(gl_shadowFillShader != nullptr, c.fill);
        m.ShutdownPrograms();
        GLSL_ClearProgramPointers();
    }
}

} // namespace
