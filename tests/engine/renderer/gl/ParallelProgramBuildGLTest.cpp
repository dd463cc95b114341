// The bulk program build at the end of registration, run on worker threads with shared contexts:
// the same programs, cache files and log lines as the same permutations built one by one on the
// main thread, and the render thread still draws with them.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <vector>

#include "LogCapture.h"
#include "RendererFixture.h"
#include "filesystem/FileSystem.h"
#include "framework/CvarSystem.h"
#include "renderer/assets/shade/tr_shader.h"
#include "renderer/gl/gl_shader.h"

namespace {

using RendererTest::RendererFixture;

class ParallelProgramBuild : public RendererFixture {
protected:
    void TearDown() override {
        RendererFixture::TearDown();
        Cvar::SetValue("logs.level.default", "notice");
        FS::homePath = savedHome;
    }

    // Every cache file below a home path, with its bytes.
    static std::map<std::string, std::string> CacheFiles(const std::string& home) {
        std::map<std::string, std::string> files;
        std::error_code err;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(home + "/glsl", err)) {
            if (!entry.is_regular_file()) continue;
            std::ifstream in(entry.path(), std::ios::binary);
            files[entry.path().lexically_relative(home)] = std::string(std::istreambuf_iterator<char>(in), {});
        }
        return files;
    }
    // Which permutations of each program hold a program.
    static std::map<std::string, std::vector<bool>> Built() {
        std::map<std::string, std::vector<bool>> built;
        for (const auto& program : gl_shaderManager.programList) {
            for (const GLPermutation& permutation : program->permutationTable) built[program->name].push_back(permutation.program != 0);
        }
        return built;
    }
    static std::vector<std::string> BuildLines(TestSupport::CapturedLog& log) {
        std::vector<std::string> lines;
        for (const std::string& line : log.Lines()) {
            if (line.find("shader permutation with macro") != std::string::npos) lines.push_back(line);
        }
        return lines;
    }
    // Worker contexts are what the bulk build runs on; a window that gives none builds serially.
    static bool SharedContextsAvailable() {
        void* context = GLimp_CreateSharedContext();
        if (context) GLimp_DeleteSharedContext(context);
        return context != nullptr;
    }

    std::string savedHome = FS::homePath;
};

TEST_F(ParallelProgramBuild, WorkersBuildWhatTheSerialBuildBuilds) {
    TestSupport::TempDir parallelHome, serialHome;
    FS::homePath = parallelHome.Path();
    Cvar::SetValue("logs.level.default", "debug");
    ASSERT_TRUE(Start({{"r_lazyShaders", "1"}}));
    ASSERT_TRUE(SharedContextsAvailable());

    TestSupport::CapturedLog parallelLog;
    re->EndRegistration();
    std::map<std::string, std::string> parallelFiles = CacheFiles(parallelHome.Path());
    std::map<std::string, std::vector<bool>> parallelBuilt = Built();
    std::vector<std::string> parallelLines = BuildLines(parallelLog);
    EXPECT_EQ(parallelLog.Count("glsl shaders took "), 1);

    // The same set again, each permutation in turn on this thread, into another home path.
    FS::homePath = serialHome.Path();
    TestSupport::CapturedLog serialLog;
    GLSL_ShutdownPrograms();
    GLSL_InitPrograms(r_fastsky.Get());
    GLShaderManager& m = gl_shaderManager;
    for (; !m.buildQueue.empty(); m.buildQueue.pop_front()) {
        GLShader* shader = m.buildQueue.front();
        for (uint32_t bits = 0; bits < (1u << shader->macroList.size()); ++bits) m.InitPermutation(shader, bits, 0);
    }

    EXPECT_GT(parallelFiles.size(), 100u);
    EXPECT_EQ(parallelFiles.size(), CacheFiles(serialHome.Path()).size());
    EXPECT_TRUE(parallelFiles == CacheFiles(serialHome.Path()));
    EXPECT_EQ(parallelBuilt, Built());
    EXPECT_EQ(parallelLines.size(), parallelFiles.size());
    EXPECT_EQ(parallelLines, BuildLines(serialLog));

    // A second registration loads every program from the cache the workers wrote.
    FS::homePath = parallelHome.Path();
    TestSupport::CapturedLog cachedLog;
    GLSL_ShutdownPrograms();
    GLSL_InitPrograms(r_fastsky.Get());
    re->EndRegistration();
    EXPECT_EQ(Built(), parallelBuilt);
    EXPECT_EQ(BuildLines(cachedLog).size(), 0u);
    EXPECT_TRUE(CacheFiles(parallelHome.Path()) == parallelFiles);
}

TEST_F(ParallelProgramBuild, TheRenderThreadDrawsWithTheProgramsOfTheBulkBuild) {
    TestSupport::TempDir home;
    FS::homePath = home.Path();
    // Drawn into the front buffer, where no swap takes the picture away.
    ASSERT_TRUE(Start({{"r_smp", "1"}, {"r_lazyShaders", "1"}, {"r_drawBuffer", "GL_FRONT"}}));
    ASSERT_TRUE(glConfig.smpActive);
    re->EndRegistration();
    ASSERT_TRUE(gl_genericShader);
    // A missing picture draws the default image: grey inside a white frame.
    qhandle_t missing = re->RegisterShader("gui/no-such-picture", 0);
    const float width = float(glConfig.vidWidth), height = float(glConfig.vidHeight);
    for (int frame = 0; frame < 2; ++frame) {
        re->BeginFrame();
        re->DrawStretchPic(0, 0, width / 2, height, 0, 0, 1, 1, missing);
        re->EndFrame(nullptr, nullptr);
    }
    // The last list has run on the render thread once the context is back here.
    R_SyncRenderThread();
    auto pixel = [](int x, int y) {
        unsigned char rgba[4] = {};
        glReadBuffer(GL_FRONT);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        return std::vector<int>{rgba[0], rgba[1], rgba[2]};
    };
    EXPECT_EQ(pixel(glConfig.vidWidth / 4, glConfig.vidHeight / 2), std::vector<int>({32, 32, 32}));
    EXPECT_EQ(pixel(glConfig.vidWidth * 3 / 4, glConfig.vidHeight / 2), std::vector<int>({0, 0, 0}));
    re->Shutdown(true);
    re = nullptr;
    Cvar_Set("r_smp", "0");
    Cvar_Set("r_drawBuffer", "GL_BACK");
}

} // namespace
