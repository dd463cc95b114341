// The client's renderer start seen from outside: the engine on a private X server, its log and status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ProcessRunner.h"
#include "TempDir.h"
#include "XServer.h"

namespace {

// The arguments go after the fixture's own on the command line, and an env entry replaces the
// fixture's value for the same key.
struct EngineRun {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
};

class SdlGlimpProcessTest : public testing::Test {
protected:
    // The fixture's defaults come first so that a run can set the same variable again: "invalid
    // mode" passes r_mode 20 after the r_mode 3 here, and the log is expected to speak of mode 20.
    // A run that names no mode gets the 640 x 480 window that the expected lines rely on.
    TestSupport::ProcessResult Run(const EngineRun& run) {
        TestSupport::ProcessOptions options;
        options.args = {"-homepath", home.Path(), "-set", "r_fullscreen", "0", "-set", "r_mode", "3"};
        options.args.insert(options.args.end(), run.args.begin(), run.args.end());
        // The display is the fixture's private server, and the runtime and shader cache
        // directories lie in a temporary directory, so a run leaves the user's desktop and Mesa
        // cache alone.
        options.env = {{"DISPLAY", server.Display()}, {"SDL_VIDEODRIVER", "x11"},
                       {"XDG_RUNTIME_DIR", cache.Path()}, {"MESA_SHADER_CACHE_DIR", cache.Path()}};
        // Assigning by key lets a run override an entry set above as well as add a new one such as
        // MESA_GL_VERSION_OVERRIDE.
        for (const auto& [key, value] : run.env) options.env[key] = value;
        options.timeout = std::chrono::seconds(60);
        return TestSupport::RunProcess(options);
    }

    // A fatal failure in SetUp makes gtest skip the test body, so no engine is started against a
    // display that is not there.
    void SetUp() override { ASSERT_TRUE(server.Running()) << server.Error(); }

    // gtest builds a new fixture for each test, so tests share neither server nor home. Within one
    // test the runs do share them: the cases of StartOptionsTable follow each other in one home
    // directory, where an earlier run may have left its configuration.
    TestSupport::XServer server;
    TestSupport::TempDir home;
    TestSupport::TempDir cache;
};

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The expected texts belong to Mesa's software renderer, so another driver or another GL version
// in the log fails here even when the engine starts well.
TEST_F(SdlGlimpProcessTest, GfxInfoDescribesTheSoftwareContext) {
    auto result = Run({{"+gfxinfo", "+quit"}, {}});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    const char* expected[] = {
        "SDL using driver \"x11\"",
        "...setting mode 3: 640×480",
        "Using preferred context - 24-bit OpenGL 3.2 core",
        "OpenGL hardware vendor: Software rasterizer",
        "OpenGL driver vendor: Mesa",
        "GL_RENDERER: llvmpipe",
        "MODE: 3, 640 x 480 windowed",
        "Using OpenGL version 4.5, requested: 3.2\n",
        "Using an OpenGL core profile.",
        "Using S3TC (DXTC) texture compression.",
        "Using GPU vertex skinning with max 256 bones in a single pass, models are hardware accelerated.",
        "Can't disable sync, something is wrong: ",
        "...using required extension GL_EXT_texture_compression_s3tc.",
    };
    // Each text is searched from the start of the log, so the order of the lines is not checked.
    // The log is repeated in the message because the engine's process is gone by then.
    for (const char* line : expected) EXPECT_TRUE(Has(result.err, line)) << line << "\n" << result.err;
    size_t missing = result.err.find("Missing OpenGL extensions: ");
    ASSERT_NE(missing, std::string::npos) << result.err;
    // Cuts out just the one line, so that the extension's name elsewhere in the log cannot satisfy
    // the check below. If the line were the last and had no line end, the length would be huge and
    // substr would stop at the end of the text.
    std::string missingLine = result.err.substr(missing, result.err.find('\n', missing) - missing);
    EXPECT_TRUE(Has(missingLine, "GL_ARB_bindless_texture")) << missingLine;
    EXPECT_FALSE(Has(result.err, "detected at ")) << result.err; // no GL error reported
}

TEST_F(SdlGlimpProcessTest, StartOptionsTable) {
    // A case passes when the engine exits with 0 and each of its lines occurs somewhere in the
    // log.
    struct Case {
        const char* name;
        EngineRun run;
        std::vector<std::string> lines;
    };
    // The three buffer cases belong together: with and without buffer storage the vertex buffer is
    // expected at 3.99 MB, and only without range mapping does it drop to 0.38 MB. The
    // compatibility case gets there through the driver: with GL held at 3.1 the 3.2 core context
    // is not to be had, and the log must show 2.1 as the requested version.
    const Case cases[] = {
        {"invalid mode falls back to mode 3", {{"-set", "r_mode", "20", "+quit"}, {}},
         {"Invalid mode 20", "Setting r_mode 20 failed, falling back on r_mode 3", "...setting mode 3: 640×480"}},
        {"custom size", {{"-set", "r_mode", "-1", "-set", "r_customwidth", "320", "-set", "r_customheight", "200", "+quit"}, {}},
         {"...setting mode -1: 320×200"}},
        {"extended validation", {{"-set", "r_glExtendedValidation", "1", "+gfxinfo", "+quit"}, {}},
         {"Highest available context: 24-bit OpenGL 4.5 core", "requested: 3.2, highest: 4.5"}},
        {"render thread", {{"-set", "r_smp", "1", "-set", "common.pedanticShutdown", "1", "+gfxinfo", "+quit"}, {}},
         {"Trying SMP acceleration...", "...succeeded.", "Render thread starting", "Using dual processor acceleration.",
          "Destroying renderer thread...", "Render thread terminating"}},
        {"persistent ring buffers", {{"+listVBOs", "+quit"}, {}},
         {"3.99 MB tessVertexArray_VBO", "4.00 MB tessVertexArray_IBO", "0.01 MB lighttile_VBO", " 3 total VBOs"}},
        {"mapped buffers without buffer storage", {{"-set", "r_arb_buffer_storage", "0", "+listVBOs", "+quit"}, {}},
         {"3.99 MB tessVertexArray_VBO", "4.00 MB tessVertexArray_IBO", "...ignoring optional extension GL_ARB_buffer_storage."}},
        {"plain buffers without buffer mapping", {{"-set", "r_arb_map_buffer_range", "0", "+listVBOs", "+quit"}, {}},
         {"0.38 MB tessVertexArray_VBO", "0.22 MB tessVertexArray_IBO"}},
        {"mode list", {{"+listModes", "+quit"}, {}}, {"Mode 0 :  320x240", "Mode 3 :  640x480", "Mode 19: 2560x1600 (16:10)"}},
        {"compatibility context", {{"+gfxinfo", "+quit"}, {{"MESA_GL_VERSION_OVERRIDE", "3.1"}}},
         {"Using preferred context - 24-bit OpenGL 2.1 compatibility", "Using GL3 Renderer in OpenGL 2.x mode...",
          "...using required extension GL_ARB_fragment_program.", "Using OpenGL 2.x context.",
          "Using OpenGL version 3.1, requested: 2.1", "GL_MAX_PROGRAM_NATIVE_ALU_INSTRUCTIONS_ARB: "}},
        {"forced compatibility profile", {{"-set", "r_glProfile", "compat", "+gfxinfo", "+quit"}, {}},
         {"Using custom context - 24-bit OpenGL 3.2 compatibility", "Using an OpenGL compatibility profile."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = Run(c.run);
        // This check is not fatal, so one failing case still lets the others run.
        EXPECT_EQ(result.exitStatus, 0) << result.err;
        for (const std::string& line : c.lines) EXPECT_TRUE(Has(result.err, line)) << line << "\n" << result.err;
    }
}

// A quit leaves the full-screen window, its render thread and the display connection to the exit, and still
// writes the configuration and ends the module.
TEST_F(SdlGlimpProcessTest, QuitInFullScreenKeepsWhatOutlivesTheProcess) {
    // No size is passed for mode -2, so 1280 x 720 has to come from the engine's side. The +set
    // and +bind commands change one variable and one key, which are looked for in the written
    // configuration below.
    auto result = Run({{"-set", "r_fullscreen", "1", "-set", "r_mode", "-2", "-set", "r_smp", "1", "-set", "vm.cgame.type",
                        "3", "-set", "logs.level.cgame", "debug", "+set", "r_swapInterval", "1", "+bind", "F7", "echo seven",
                        "+quit"},
                       {}});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_TRUE(Has(result.err, "MODE: -2, 1280 x 720 fullscreen")) << result.err;
    // The search for the module's end starts at this position, so a "cgame: shutdown" logged
    // before the quit would not count.
    size_t quitting = result.err.find("Quitting");
    ASSERT_NE(quitting, std::string::npos) << result.err;
    EXPECT_NE(result.err.find("cgame: shutdown", quitting), std::string::npos) << result.err;
    // The "render thread" case above also sets r_smp to 1 but adds common.pedanticShutdown, and
    // there this line is required. Here, without that setting, it must be missing.
    EXPECT_FALSE(Has(result.err, "Destroying renderer thread...")) << result.err;
    // The line end is part of the text, so a value such as 10 would not pass for 1.
    EXPECT_TRUE(Has(home.ReadFile("config/autogen.cfg"), "seta r_swapInterval 1\n"));
    EXPECT_TRUE(Has(home.ReadFile("config/keybindings.cfg"), "F7 \"echo seven\""));
}

// The counterpart of the compatibility case: an override of 3.1 still starts in 2.x mode, while
// 2.0 must end the start with a failing status.
TEST_F(SdlGlimpProcessTest, TooOldContextIsFatal) {
    auto result = Run({{"+quit"}, {{"MESA_GL_VERSION_OVERRIDE", "2.0"}}});
    EXPECT_NE(result.exitStatus, 0) << result.err;
    EXPECT_TRUE(Has(result.err, "OpenGL 2.0 is too old.\n\nYou need a graphic card")) << result.err;
    // The command line does ask for a quit, so the missing line shows that the run ended before
    // that command was carried out.
    EXPECT_FALSE(Has(result.err, "Quitting")) << result.err;
}

// The engine gets an empty DISPLAY here and so cannot reach the fixture's X server. That server is
// still started, and SetUp still fails the test without it.
TEST_F(SdlGlimpProcessTest, HeadlessStartUsesTheOffscreenDriver) {
    TestSupport::ProcessOptions options;
    options.args = {"-homepath", home.Path(), "-set", "r_fullscreen", "0", "-set", "r_mode", "3", "+gfxinfo", "+quit"};
    options.env = {{"DISPLAY", ""}, {"SDL_VIDEODRIVER", "offscreen"}, {"XDG_RUNTIME_DIR", cache.Path()},
                   {"MESA_SHADER_CACHE_DIR", cache.Path()}};
    options.timeout = std::chrono::seconds(60);
    auto result = TestSupport::RunProcess(options);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_TRUE(Has(result.err, "SDL using driver \"offscreen\"")) << result.err;
    EXPECT_TRUE(Has(result.err, "OpenGL hardware vendor: Software rasterizer")) << result.err;
}

} // namespace
