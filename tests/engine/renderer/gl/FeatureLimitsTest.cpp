/*
 * Checks how the optional shader features are settled, on plain structs and without a GL context.
 * GLSL_CheckFeatureLimits combines the settings with what the context offers and leaves the
 * resulting switches in GLSLFeatures, with a warning where a tested limit turns one off.
 * GLSL_StoreFeatureSwitches then copies the settled switches into GLCapabilities.
 */
#include <gtest/gtest.h>

#include "LogCapture.h"
#include "renderer/gl/GLSL.h"

namespace {

TEST(FeatureLimits, SwitchesFollowTheCvarsAndWhatTheContextCarries) {
    struct Case {
        const char* what;
        // Adjusts default-constructed structs. The cases that leave the uniform buffer flag alone,
        // apart from the second, turn realtimeLighting off, since it would otherwise add the
        // second case's warning to a log that some of them need empty.
        void (*adjust)(GLSLFeatures&, GLSLSettings&);
        // The row with 15 texture indirections expects shadow mapping, bloom and motion blur all
        // off, although its warning text names bloom alone. The last row sets both limits to 0 and
        // loses nothing, because they count only without a core profile.
        bool realtimeLighting, shadowMapping, deluxe, normal, relief, bloom, motionBlur;
        const char* warning;
    } cases[] = {
        {"defaults", [](GLSLFeatures& f, GLSLSettings&) { f.uniformBufferObjectAvailable = f.textureIntegerAvailable = true; },
         true, false, true, true, false, false, true, nullptr},
        {"tiled lights without uniform buffers", [](GLSLFeatures& f, GLSLSettings&) { f.textureIntegerAvailable = true; },
         false, false, true, true, false, false, true,
         "Tiled dynamic light renderer disabled because GL_ARB_uniform_buffer_object is not available."},
        {"shadows without float textures", [](GLSLFeatures& f, GLSLSettings& s) { f.textureFloatAvailable = false; s.shadows = 3; s.realtimeLighting = false; },
         false, false, true, true, false, false, true, "Shadow mapping disabled because ARB_texture_float is not available"},
        {"deluxe mapping off", [](GLSLFeatures&, GLSLSettings& s) { s.deluxeMapping = false; s.reliefMapping = true; s.realtimeLighting = false; },
         false, false, false, false, true, false, true, nullptr},
        {"small ALU limit", [](GLSLFeatures& f, GLSLSettings& s) { f.glCoreProfile = false; f.maxAluInstructions = 64; f.maxTexIndirections = 64; s.realtimeLighting = false; },
         false, false, false, false, false, false, true, "Deluxe mapping disabled because GL_MAX_PROGRAM_ALU_INSTRUCTIONS_ARB is too small: 64"},
        {"few texture indirections", [](GLSLFeatures& f, GLSLSettings& s) { f.glCoreProfile = false; f.maxAluInstructions = 1024; f.maxTexIndirections = 15; s.bloom = true; s.shadows = 2; s.realtimeLighting = false; },
         false, false, true, true, false, false, false, "Bloom disabled because GL_MAX_PROGRAM_NATIVE_TEX_INDIRECTIONS_ARB is too small: 15"},
        {"limits ignored on a core profile", [](GLSLFeatures& f, GLSLSettings& s) { f.maxAluInstructions = 0; f.maxTexIndirections = 0; s.bloom = true; s.shadows = 6; s.realtimeLighting = false; },
         false, true, true, true, false, true, true, nullptr},
    };
    for (const Case& c : cases) {
        GLSLFeatures f;
        GLSLSettings s;
        c.adjust(f, s);
        TestSupport::CapturedLog log;
        GLSL_CheckFeatureLimits(f, s);
        EXPECT_EQ(f.realtimeLighting, c.realtimeLighting) << c.what;
        EXPECT_EQ(f.shadowMapping, c.shadowMapping) << c.what;
        EXPECT_EQ(f.deluxeMapping, c.deluxe) << c.what;
        EXPECT_EQ(f.normalMapping, c.normal) << c.what;
        EXPECT_EQ(f.reliefMapping, c.relief) << c.what;
        EXPECT_EQ(f.bloom, c.bloom) << c.what;
        EXPECT_EQ(f.motionBlur, c.motionBlur) << c.what;
        // A warning must appear exactly once, but other lines may stand beside it. A null warning
        // is stricter: nothing at all may be logged.
        if (c.warning) EXPECT_EQ(log.Count(c.warning), 1) << c.what;
        else EXPECT_TRUE(log.Lines().empty()) << c.what;
    }
}

TEST(FeatureLimits, SettledSwitchesGoBackIntoTheCapabilities) {
    GLSLFeatures f;
    f.realtimeLighting = true;
    f.shadowingMode = 4;
    f.shadowMapping = true;
    f.reliefMapping = true;
    // Differs from reliefMapping, so a store that mixed up the two would fail below.
    f.normalMapping = false;
    GLCapabilities capabilities{};
    GLSL_StoreFeatureSwitches(f, capabilities);
    EXPECT_TRUE(capabilities.realtimeLighting);
    EXPECT_EQ(capabilities.shadowingMode, 4);
    EXPECT_TRUE(capabilities.shadowMapping);
    EXPECT_TRUE(capabilities.reliefMapping);
    EXPECT_FALSE(capabilities.normalMapping);
    // Not set above, so this is the default of GLSLFeatures carried through.
    EXPECT_TRUE(capabilities.motionBlur);
}

} // namespace
