// The engine's GLSL start-up seen from outside: the client on a private X server, its log and the
// files below its home path.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "GLSLEngineRun.h"
#include "renderer/gl/EmbeddedShaders.h"

namespace {

using TestSupport::ExpectInOrder;

// gtest makes a new fixture object for each test, so each one gets its own server, home path and
// Mesa cache and finds nothing built by another.
class GLSLEngineTest : public TestSupport::GLSLEngineRun {};

TEST_F(GLSLEngineTest, BuildOnFirstUseBuildsNothingAtStart) {
    // The messages about single permutations are logged at debug level; without it, counting none
    // of them would prove nothing.
    auto result = Run({"-set", "r_lazyShaders", "2", "-set", "logs.level.default", "debug", "+quit"});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(Count(result.err, "glsl shaders took"), 0) << result.err;
    EXPECT_EQ(Count(result.err, "shader permutation with macro"), 0) << result.err;
    // With nothing built there is nothing to write, so not even the folder appears.
    EXPECT_FALSE(std::filesystem::exists(home.Path() + "/glsl"));
}

TEST_F(GLSLEngineTest, AnEmptyShaderPathFallsBackToTheBuiltInSources) {
    TestSupport::TempDir empty;
    auto result = Run({"-set", "shaderpath", empty.Path(), "+quit"});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    const std::string file = empty.Path() + "/deformVertexes_vp.glsl";
    // Other log lines may stand between these. The closing "Quitting" shows that the client went
    // on to a normal end after the fall back.
    ExpectInOrder(result.err, {"Loading external shaders.", "Loading shader '" + file + "'",
                               "External shaders failed: Cannot load shader from file " + file,
                               "Attempting to use built in shaders instead.",
                               "Now using built-in shaders because external shaders failed.", "Quitting"});
}

TEST_F(GLSLEngineTest, ABrokenExternalLineIsPrintedMarkedBeforeTheFallBack) {
    TestSupport::TempDir sources;
    const std::string good = "\treturn v.x + v.y + v.z;";
    const std::string bad = "\treturn v.x + v.y + v.w;";
    // Writes out the complete built-in set with one statement changed, so every file loads and the
    // failure comes from the compiler.
    for (const GLSL::EmbeddedShader& shader : GLSL::EmbeddedShaderList()) {
        std::string text(shader.text);
        if (std::string(shader.name) == "deformVertexes_vp.glsl") {
            // Stops the test if the built-in text no longer holds this statement, since replace
            // would throw on npos.
            ASSERT_NE(text.find(good), std::string::npos);
            text.replace(text.find(good), good.size(), bad);
        }
        sources.WriteFile(shader.name, text);
    }
    auto result = Run({"-set", "shaderpath", sources.Path(), "+quit"});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    ExpectInOrder(result.err, {"Loading external shaders.", "Source for shader program deformVertexes:", ": " + bad + "\n",
                               "Compile log:", "External shaders failed: Couldn't compile vertex shader: deformVertexes",
                               "Attempting to use built in shaders instead.",
                               "Now using built-in shaders because external shaders failed.", "Quitting"});

    // The numbered line, then a marker line with the caret under the column of Mesa's error
    // ("0:LINE(COL): error: ..."), whose LINE is the number printed in front of the source line.
    std::size_t broken = result.err.find(": " + bad + "\n");
    ASSERT_NE(broken, std::string::npos);
    // Steps back to the number at the start of the line. Without an earlier newline rfind gives
    // npos, and adding 1 wraps to 0, the start of the log. atoi then skips the padding and stops
    // at the colon.
    std::size_t lineStart = result.err.rfind('\n', broken) + 1;
    const int number = std::atoi(result.err.c_str() + lineStart);
    // The 3 covers the two characters of ": " before the statement and the newline after it.
    std::size_t markerStart = broken + bad.size() + 3;
    std::size_t markerEnd = result.err.find('\n', markerStart);
    const std::string marker = result.err.substr(markerStart, markerEnd - markerStart);
    std::size_t errorEnd = result.err.find('\n', markerEnd + 1);
    const std::string error = result.err.substr(markerEnd + 1, errorEnd - markerEnd - 1);
    ASSERT_NE(marker.find('^'), std::string::npos) << marker;
    int line = -1, column = -1;
    // Two converted values mean that both the line and the column were read.
    ASSERT_EQ(std::sscanf(error.c_str(), "0:%d(%d): error", &line, &column), 2) << error;
    EXPECT_EQ(line, number) << error;
    // The marker repeats the "NUMBER: " prefix as dashes and a tab.
    EXPECT_EQ(marker.substr(0, 7), "------\t") << marker;
    // The source text begins at position 6 of the marker, with its tab as column 0, so an error at
    // column 2 has its caret at position 8.
    EXPECT_EQ(static_cast<int>(marker.find('^')) - 6, column) << marker << "\n" << error;
}

TEST_F(GLSLEngineTest, GlslRestartBuildsTheProgramSetAgain) {
    TestSupport::TempDir empty;
    // The empty folder makes each build try the files, fail and fall back, which leaves countable
    // lines: one set from the start and one from glsl_restart.
    auto result = Run({"-set", "shaderpath", empty.Path(), "+glsl_restart", "+quit"});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(Count(result.err, "Loading external shaders."), 2) << result.err;
    EXPECT_EQ(Count(result.err, "Now using built-in shaders because external shaders failed."), 2) << result.err;
}

} // namespace
