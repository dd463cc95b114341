// The renderer's start and its two shutdown levels, in this process on a private X server.
#include "LogCapture.h"
#include "RendererFixture.h"

#include <algorithm>
#include <cstring>

namespace {

using RendererInitTest = RendererTest::RendererFixture;

TEST_F(RendererInitTest, OpensTheModeWindowAndClearsThroughTheCache) {
    ASSERT_TRUE(Start());
    EXPECT_EQ(config.vidWidth, 640);
    EXPECT_EQ(config.vidHeight, 480);
    int w = 0, h = 0;
    SDL_GetWindowSize(GLimp_GetWindow(), &w, &h);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    EXPECT_TRUE(capabilities.glCoreProfile);
    // Major times ten plus minor: 4 * 10 + 5 is version 4.5.
    EXPECT_EQ(capabilities.glMajor * 10 + capabilities.glMinor, 45);
    EXPECT_EQ(config.textureCompression, 1);
    // The extension names are joined by single spaces, with none at either end, so no double space
    // may appear inside.
    EXPECT_EQ(std::string(capabilities.glEnabledExtensionsString).find("  "), std::string::npos);
    EXPECT_NE(capabilities.glEnabledExtensionsString.front(), ' ');
    EXPECT_NE(capabilities.glEnabledExtensionsString.back(), ' ');

    GL_ClearColor(0.08f, 0.08f, 0.08f);
    glClear(GL_COLOR_BUFFER_BIT);
    unsigned char rgba[4] = {};
    ReadPixel(10, 10, rgba);
    // 0.08 * 255 is 20.4, stored as 20 in an eight-bit channel.
    EXPECT_EQ(rgba[0], 20);
    EXPECT_EQ(rgba[1], 20);
    EXPECT_EQ(rgba[2], 20);
    EXPECT_EQ(rgba[3], 255);
}

// Shutdown(false) keeps the window and glConfig, and the next BeginRegistration takes the same
// window over. Shutdown(true) destroys the window, closes SDL's video and clears glConfig, while
// glConfig2 keeps its values.
TEST_F(RendererInitTest, KeptWindowSurvivesARestartAndFullShutdownZeroesTheConfig) {
    ASSERT_TRUE(Start());
    SDL_Window* window = GLimp_GetWindow();
    // The ID is compared as well as the pointer, because a new window could be allocated at the
    // old address.
    Uint32 id = SDL_GetWindowID(window);
    re->Shutdown(false);
    EXPECT_EQ(glConfig.vidWidth, 640);
    ASSERT_TRUE(re->BeginRegistration(&config, &capabilities));
    EXPECT_EQ(GLimp_GetWindow(), window);
    EXPECT_EQ(SDL_GetWindowID(GLimp_GetWindow()), id);

    re->Shutdown(true);
    re = nullptr;
    GLConfig zero{};
    EXPECT_EQ(std::memcmp(&glConfig, &zero, sizeof(GLConfig)), 0);
    EXPECT_EQ(GLimp_GetWindow(), nullptr);
    EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
    // The capabilities of the last start stay.
    EXPECT_EQ(glConfig2.glMajor, 4);
}

// With ARB_framebuffer_object switched off (the fallback is allowed by default), the framebuffer calls go to the EXT
// entry points, and frames still draw through the framebuffers.
TEST_F(RendererInitTest, WithoutARBFramebuffersTheEXTEntryPointsServe) {
    TestSupport::CapturedLog log;
    ASSERT_TRUE(Start({{"r_arb_framebuffer_object", "0"}}));
    EXPECT_TRUE(log.Contains("Missing ARB_framebuffer_object, using EXT_framebuffer_object with EXT_framebuffer_blit instead."));
    // The core names are function pointers here, so comparing them with their EXT counterparts
    // shows which entry point a call reaches.
    EXPECT_EQ(glBindFramebuffer, glBindFramebufferEXT);
    EXPECT_EQ(glFramebufferTexture2D, glFramebufferTexture2DEXT);
    EXPECT_EQ(glBlitFramebuffer, glBlitFramebufferEXT);
    EXPECT_EQ(glGenRenderbuffers, glGenRenderbuffersEXT);
    re->BeginFrame();
    re->EndFrame(nullptr, nullptr);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    re->Shutdown(true);
    re = nullptr;
    // Cvars outlive the renderer, so the default is put back for the tests that follow.
    Cvar_Set("r_arb_framebuffer_object", "1");
}

TEST_F(RendererInitTest, FramesRunOnTheRenderThread) {
    ASSERT_TRUE(Start({{"r_smp", "1"}}));
    ASSERT_TRUE(glConfig.smpActive);
    ASSERT_NE(backEndData[1], nullptr);
    // Starts at -1 so that a time left unwritten by EndFrame is noticed below.
    int frontEnd = -1, backEnd = -1;
    for (int i = 0; i < 5; i++) {
        re->BeginFrame();
        re->EndFrame(&frontEnd, &backEnd);
    }
    EXPECT_EQ(tr.frameCount, 5);
    EXPECT_GE(backEnd, 0);
    // A flush takes the context back on this thread.
    R_SyncRenderThread();
    // A GL context is current on one thread at a time, so seeing it here means the render thread
    // has released it.
    EXPECT_EQ(SDL_GL_GetCurrentContext(), GLimp_GetContext());
    re->Shutdown(true);
    re = nullptr;
    EXPECT_FALSE(GLimp_RenderThreadExists());
    Cvar_Set("r_smp", "0");
}

// The table is fetched without a registration, so each call has to return before it touches
// renderer state. The unchanged frame count shows this for BeginFrame. A version other than
// REF_API_VERSION gets no table at all.
TEST_F(RendererInitTest, EntryPointsBeforeRegistrationDoNothing) {
    static const RendererImports imports = RendererTest::Imports();
    RendererExports* table = GetRefAPI(REF_API_VERSION, &imports);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(GetRefAPI(REF_API_VERSION + 1, &imports), nullptr);
    int frames = tr.frameCount;
    table->BeginFrame();
    table->EndFrame(nullptr, nullptr);
    table->TakeVideoFrame(4, 4, nullptr, nullptr, false);
    table->Finish();
    EXPECT_EQ(tr.frameCount, frames);
}

} // namespace

namespace {

// Asks GL itself, not the renderer's own state, so it needs the context current on the calling
// thread.
GLint DrawBuffer() {
    GLint value = 0;
    glGetIntegerv(GL_DRAW_BUFFER, &value);
    return value;
}

TEST_F(RendererInitTest, FrameCommandsFollowTheDrawBufferAndSkipCvars) {
    struct Case {
        const char* drawBuffer;
        const char* skipBackEnd;
        GLint expected;
    };
    // The order matters: the second case leaves GL_BACK selected, so the third would read GL_FRONT
    // if its commands were executed after all.
    const Case cases[] = {
        {"gl_front", "0", GL_FRONT}, // any letter case selects the front buffer
        {"GL_BACK", "0", GL_BACK},
        {"GL_FRONT", "1", GL_BACK},  // the list is closed but never executed
    };
    ASSERT_TRUE(Start());
    for (const Case& c : cases) {
        Cvar_Set("r_drawBuffer", c.drawBuffer);
        Cvar_Set("r_skipBackEnd", c.skipBackEnd);
        int frontEnd = -1, backEnd = -1;
        re->BeginFrame();
        re->EndFrame(&frontEnd, &backEnd);
        EXPECT_EQ(DrawBuffer(), c.expected) << c.drawBuffer << " " << c.skipBackEnd;
        // No view is rendered between the two calls, so the front end has no time to report. The
        // back end's time may round down to 0, hence only a lower bound.
        EXPECT_EQ(frontEnd, 0);
        EXPECT_GE(backEnd, 0);
    }
    Cvar_Set("r_drawBuffer", "GL_BACK");
    Cvar_Set("r_skipBackEnd", "0");
}

TEST_F(RendererInitTest, LightModeFollowsCheatsAndDebugViews) {
    // The mode is what the renderer uses, the cvar what r_lightMode holds after the start. Without
    // cheats 0 and 2 both become 3, and the cvar is changed too. In the debug view case only the
    // mode becomes 3 and the cvar keeps its 1.
    struct Case {
        bool cheats;
        const char* lightMode;
        const char* showNormalMaps;
        int mode;
        int cvar;
    };
    const Case cases[] = {
        {false, "0", "0", 3, 3}, {false, "2", "0", 3, 3}, {false, "1", "0", 1, 1},
        {true, "0", "0", 0, 0}, {true, "1", "1", 3, 1}, // a debug view needs the light map
    };
    for (const Case& c : cases) {
        // Cheats are on while the cvars are set, so that protected ones accept their values. The
        // permission of the case is applied afterwards, since the start is what has to judge them.
        Cvar::SetCheatsAllowed(true);
        Cvar_Set("r_lightMode", c.lightMode);
        Cvar_Set("r_showNormalMaps", c.showNormalMaps);
        Cvar::SetCheatsAllowed(c.cheats);
        ASSERT_TRUE(Start());
        EXPECT_EQ(tr.lightMode, c.mode) << c.cheats << " " << c.lightMode << " " << c.showNormalMaps;
        EXPECT_EQ(r_lightMode.Get(), c.cvar) << c.cheats << " " << c.lightMode << " " << c.showNormalMaps;
        re->Shutdown(false);
    }
    Cvar::SetCheatsAllowed(true);
    Cvar_Set("r_showNormalMaps", "0");
    Cvar_Set("r_lightMode", "3");
}

} // namespace

namespace {

TEST_F(RendererInitTest, FullFrameStillEndsAndCountsItsDroppedCommands) {
    ASSERT_TRUE(Start());
    TestSupport::CapturedLog log;
    Cvar_Set("r_speeds", "1");
    re->BeginFrame();
    int queued = 0;
    // Runs until the list refuses a command. That refusal is the first drop and the two requests
    // after the loop make it 3, the number in the message. Each command selects GL_FRONT, so the
    // draw buffer tells afterwards whether the list ran.
    while (auto* cmd = R_GetRenderCommand<DrawBufferCommand>()) {
        cmd->buffer = GL_FRONT;
        queued++;
    }
    for (int i = 0; i < 2; i++) EXPECT_EQ(R_GetRenderCommand<DrawBufferCommand>(), nullptr);
    re->EndFrame(nullptr, nullptr);
    Cvar_Set("r_speeds", "0");
    EXPECT_GT(queued, 100000);
    EXPECT_EQ(DrawBuffer(), GL_FRONT); // the full list was executed
    EXPECT_TRUE(log.Contains("3 render commands dropped, the command list was full")) << log.Lines().size();
    // The next frame starts on an empty list.
    EXPECT_EQ(backEndData[tr.smpFrame]->commands.used, 0);
}

} // namespace

namespace {

// Where each text first shows among the captured lines, in the order given; -1 for a missing one.
std::vector<int> Positions(const std::vector<std::string>& lines, const std::vector<std::string>& wanted) {
    std::vector<int> positions;
    for (const std::string& text : wanted) {
        // Each search begins at the first line, so the results can be out of order; checking the
        // order is left to the caller.
        auto found = std::find_if(lines.begin(), lines.end(),
                                  [&](const std::string& line) { return line.find(text) != std::string::npos; });
        positions.push_back(found == lines.end() ? -1 : int(found - lines.begin()));
    }
    return positions;
}

TEST_F(RendererInitTest, StartAndShutdownTraceTheirStepsInOrder) {
    struct Case {
        const char* what;
        std::vector<std::string> lines;
    };
    const Case start{"start", {"----- R_Init -----", "------- R_InitImages -------", "------- R_InitFBOs -------",
                               "------- R_InitVBOs -------", "----- CreateInternalShaders -----",
                               "----- CreateExternalShaders -----", "----- finished R_Init -----"}};
    const Case shutdown{"shutdown", {"RE_Shutdown( destroyWindow = 0 )", "------- R_ShutdownImages -------",
                                     "------- R_ShutdownVBOs -------", "------- R_ShutdownFBOs -------"}};
    // The step lines are logged at debug level, so the level is raised before the start and set
    // back to notice once both logs are taken.
    Cvar::SetValue("logs.level.default", "debug");
    TestSupport::CapturedLog log;
    ASSERT_TRUE(Start());
    // Taken between the two steps, so that the shutdown's lines are searched without those of the
    // start.
    std::vector<std::string> started = log.Take();
    re->Shutdown(false);
    std::vector<std::string> stopped = log.Take();
    Cvar::SetValue("logs.level.default", "notice");
    for (const auto& [c, lines] : {std::pair{start, started}, std::pair{shutdown, stopped}}) {
        std::vector<int> positions = Positions(lines, c.lines);
        for (size_t i = 0; i < positions.size(); i++) {
            EXPECT_NE(positions[i], -1) << c.what << ": " << c.lines[i];
            // Strictly less, so two texts found on the same line fail too. A missing text has
            // position -1 and also fails against its predecessor.
            if (i > 0) { EXPECT_LT(positions[i - 1], positions[i]) << c.what << ": " << c.lines[i]; }
        }
    }
}

} // namespace
