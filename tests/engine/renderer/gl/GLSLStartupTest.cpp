// GLSL start-up with external sources and its fall-back, and the program binary cache below the
// home path, under Mesa's llvmpipe on a private X server.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "GLTestContext.h"
#include "LogCapture.h"
#include "TempDir.h"
#include "filesystem/FileSystem.h"
#include "framework/CvarSystem.h"
#include "renderer/gl/EmbeddedShaders.h"
#include "renderer/gl/GLSL.h"
#include "renderer/gl/ProgramCacheFile.h"
#include "renderer/gl/gl_shader_programs.h"
#include "renderer/assets/shade/tr_shader.h"

namespace {

// Checks how shader programs start up: from an external folder, from the built-in sources after a
// failure, and from cached binaries below a temporary home directory. The suite shares one GL
// context, one home directory and one queried feature set. Some tests go through GLSL_InitPrograms
// and the global gl_shaderManager, others fill a local GLShaderManager, call InitShaders and then
// ask for single permutations. Results are read from captured log lines, program lists, file
// contents and the gl_ program pointers. Those pointers are global, so a local manager is followed
// by ShutdownPrograms and GLSL_ClearProgramPointers before the next one starts.
class GLSLStartup : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        context = new TestSupport::GLTestContext(16, 16);
        home = new TestSupport::TempDir;
        // Without a context the features stay at their defaults and the file system is not set up.
        // SetUp then fails each test with the context's own error instead of letting its body run.
        if (!context->Ready()) return;
        features = GLSL_QueryFeatures();
        FS::Initialize(home->Path(), home->Path(), {});
    }
    // The context goes last, because programs can only be deleted while the GL context that owns
    // them still exists.
    static void TearDownTestSuite() {
        GLSL_ShutdownPrograms();
        delete home;
        delete context;
    }
    void SetUp() override { ASSERT_TRUE(context->Ready()) << context->Error(); }
    // Runs after a failed test as well, so a shader path or a worldLoaded flag set by one test
    // cannot leak into the next.
    void TearDown() override {
        GLSL_ShutdownPrograms();
        gl_shaderManager.worldLoaded = false;
        Cvar::SetValueForce("shaderpath", "");
    }
    // Every built-in file in a folder, one of them changed.
    static void WriteSources(const TestSupport::TempDir& dir, const std::string& file, const std::string& from, const std::string& to) {
        for (const GLSL::EmbeddedShader& shader : GLSL::EmbeddedShaderList()) {
            std::string text(shader.text);
            // Only the first match is replaced. If the built-in text no longer contains it, find
            // returns npos and replace throws, so a stale test string stops the test instead of
            // leaving the sources unchanged.
            if (shader.name == file) text.replace(text.find(from), from.size(), to);
            dir.WriteFile(shader.name, text);
        }
    }
    // Binary mode keeps the bytes exact for the cache file comparisons. A file that cannot be
    // opened reads as an empty string.
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    static TestSupport::GLTestContext* context;
    static TestSupport::TempDir* home;
    static GLSLFeatures features;
};
TestSupport::GLTestContext* GLSLStartup::context = nullptr;
TestSupport::TempDir* GLSLStartup::home = nullptr;
GLSLFeatures GLSLStartup::features;

// The lines that contain each text, in the order given.
void ExpectInOrder(const std::vector<std::string>& lines, const std::vector<std::string>& texts) {
    // The position only moves forward, so a text that appears solely before the previous match
    // counts as missing.
    std::size_t at = 0;
    for (const std::string& text : texts) {
        while (at < lines.size() && lines[at].find(text) == std::string::npos) ++at;
        EXPECT_LT(at, lines.size()) << "missing, or out of order: " << text;
        // Stops after the first missing text, since every later one would be reported as missing
        // too.
        if (at == lines.size()) return;
        // Steps past the matched line, so one log line cannot satisfy two texts.
        ++at;
    }
}

TEST_F(GLSLStartup, AnEmptyShaderPathFallsBackToTheBuiltInSources) {
    TestSupport::TempDir empty;
    Cvar::SetValueForce("shaderpath", empty.Path());
    // Capturing has to begin before GLSL_InitPrograms, which writes the messages checked below.
    TestSupport::CapturedLog log;
    GLSL_InitPrograms(features, false);
    ExpectInOrder(log.Lines(), {"Loading external shaders.", "Loading shader '" + empty.Path() + "/deformVertexes_vp.glsl'",
                                "External shaders failed: Cannot load shader from file " + empty.Path() + "/deformVertexes_vp.glsl: ",
                                "Attempting to use built in shaders instead.",
                                "Now using built-in shaders because external shaders failed."});
    EXPECT_EQ(gl_shaderManager.shaderKind, ShaderKind::BUILTIN);
    ASSERT_NE(gl_genericShader, nullptr);
    // Nothing of the failed attempt stays queued: the queue holds the built-in set alone, without the
    // light-mapping program for views without lights, which builds what is drawn.
    EXPECT_EQ(gl_shaderManager.buildQueue.size(), gl_shaderManager.programList.size() - 1);
    // One deform entry is left, at index 0. Stages without deform steps use that index, as the
    // restart test below shows.
    EXPECT_EQ(gl_shaderManager.deformShaders.size(), 1u);
}

TEST_F(GLSLStartup, ABrokenExternalFilePrintsTheMarkedSourceAndFallsBack) {
    TestSupport::TempDir sources;
    // The file still loads, and it fails only at compile time because the name is undeclared. This
    // reaches a later fall-back than the empty folder, where loading itself fails.
    WriteSources(sources, "generic_fp.glsl", "\tcolor *= var_Color;", "\tcolor *= undefinedThing;");
    Cvar::SetValueForce("shaderpath", sources.Path());
    gl_shaderManager.worldLoaded = true;   // with r_lazyShaders 1 external sources build at once
    TestSupport::CapturedLog log;
    GLSL_InitPrograms(features, false);
    std::vector<std::string> lines = log.Lines();
    ExpectInOrder(lines, {"Note shader file differs from built-in shader: " + sources.Path() + "/generic_fp.glsl",
                          "Source for shader program generic2D:", "Compile log:",
                          "External shaders failed: Couldn't compile fragment shader: generic2D",
                          "Now using built-in shaders because external shaders failed."});
    EXPECT_GE(log.Count("Note shader file differs"), 1);   // once for each program reading the file
    std::string printed;
    for (const std::string& line : lines) {
        // The whole numbered listing is one log entry with line breaks inside it, so the searches
        // below work within this single string.
        if (line.find("Source for shader program generic2D:") != std::string::npos) printed = line;
    }
    // The match begins at the ": " that separates the listing's prefix from the source text, so
    // the source line itself starts two characters later.
    std::size_t broken = printed.find(": \tcolor *= undefinedThing;\n");
    ASSERT_NE(broken, std::string::npos);
    std::size_t lineStart = printed.find(": ", broken) + 2;
    std::size_t markerStart = printed.find('\n', broken) + 1;
    std::string marker = printed.substr(markerStart, printed.find('\n', markerStart) - markerStart);
    std::size_t caret = marker.find('^');
    ASSERT_NE(caret, std::string::npos) << printed;
    // The caret stands under the column Mesa names in the error that follows the marker.
    std::string sourceLine = printed.substr(lineStart, printed.find('\n', lineStart) - lineStart);
    // The compiler's message is the line right after the marker line, and the extra 1 steps over
    // the line break between them.
    std::string error = printed.substr(markerStart + marker.size() + 1, printed.find('\n', markerStart + marker.size() + 1) - markerStart - marker.size() - 1);
    // Takes the number after the first bracket: a message starting with 0:57(12) gives 12, as atoi
    // stops at the closing bracket.
    int column = std::atoi(error.substr(error.find('(') + 1).c_str());
    // Six dashes fill the marker in front of the source columns, so a reported column of 12 needs
    // the caret at index 18.
    EXPECT_EQ(caret - 6, static_cast<std::size_t>(column)) << printed;
    // The tab after the dashes repeats the source line's own tab, which keeps the caret aligned at
    // whatever tab width the log is shown.
    EXPECT_EQ(marker.substr(0, 7), "------\t");
    EXPECT_EQ(sourceLine, "\tcolor *= undefinedThing;");
}

TEST_F(GLSLStartup, LinkedPermutationsAreCachedBelowTheHomePath) {
    if (!features.getProgramBinaryAvailable) GTEST_SKIP() << "no program binary formats";
    Cvar::SetValue("logs.level.default", "debug");
    // Each call acts as a fresh start of the engine: a new manager with nothing in memory, so a
    // permutation can come only from a compile or from a cache file. The near plane alters the
    // shader sources, and the renderer suffix imitates a different driver.
    auto build = [&](float zNear, const std::string& renderer) {
        auto m = std::make_unique<GLShaderManager>();
        m->features = features;
        m->features.rendererString += renderer;
        m->settings = GLSLSettings();
        m->settings.zNear = zNear;
        m->settings.lazyShaders = 2;
        m->shaderKind = ShaderKind::BUILTIN;
        m->InitShaders();
        for (uint32_t bits = 0; bits < 2; ++bits) m->InitPermutation(gl_generic2DShader, bits, 0);
        // Must hold whether the program was compiled or loaded from the cache.
        EXPECT_NE(gl_generic2DShader->permutationTable[1].program, 0u);
        m->ShutdownPrograms();
        // The global pointers would otherwise outlive the manager, which is destroyed at the end
        // of this call.
        GLSL_ClearProgramPointers();
    };
    // The number in the file name is the permutation: bits 0 and 1 give generic2D_0.bin and
    // generic2D_1.bin.
    std::string file0 = home->Path() + "/glsl/generic2D/generic2D_0.bin";
    std::string file1 = home->Path() + "/glsl/generic2D/generic2D_1.bin";
    {
        TestSupport::CapturedLog log;
        build(3.0f, "");
        EXPECT_EQ(log.Count("building generic shader permutation"), 2);
    }
    std::string first = Read(file0);
    // The first 64 bytes are the header and the driver's binary follows, so a useful file must be
    // longer than that.
    ASSERT_GT(first.size(), 64u);
    ProgramCacheHeader header;
    std::memcpy(&header, first.data(), 64);
    EXPECT_EQ(header.version, 5u);
    // A single macro, USE_DEPTH_FADE, explains the two permutations: bit 0 is either clear or set.
    EXPECT_EQ(header.macroCount, 1u);
    EXPECT_EQ(header.macroTypes[0], static_cast<uint32_t>(USE_DEPTH_FADE));
    // The stored length excludes the header: a file of 1064 bytes must say 1000.
    EXPECT_EQ(header.binaryLength, first.size() - 64);
    {
        TestSupport::CapturedLog log;
        // Same sources and same driver, so both permutations come from the files written by the
        // first call.
        build(3.0f, "");
        EXPECT_EQ(log.Count("building"), 0);
    }
    {
        // Another near plane changes every source checksum: compiled again and rewritten, silently.
        TestSupport::CapturedLog log;
        build(4.0f, "");
        EXPECT_EQ(log.Count("building generic shader permutation"), 2);
        EXPECT_EQ(log.Count("Invalidating"), 0);
        // The four header bytes at offset 4 must differ once the sources do, which also proves
        // that the file was rewritten.
        EXPECT_NE(Read(file0).substr(4, 4), first.substr(4, 4));
    }
    {
        // A truncated file is compiled silently; a short binary under a whole header is warned about.
        std::string good = Read(file1);
        // 63 bytes is one short of a whole header.
        home->WriteFile("glsl/generic2D/generic2D_0.bin", Read(file0).substr(0, 63));
        // The header is intact here but promises one byte more than the file holds.
        home->WriteFile("glsl/generic2D/generic2D_1.bin", good.substr(0, good.size() - 1));
        TestSupport::CapturedLog log;
        // The near plane stays at 4, so the checksums still match and only the damage can force
        // the two compiles.
        build(4.0f, "");
        EXPECT_EQ(log.Count("building generic shader permutation"), 2);
        EXPECT_EQ(log.Count("Shader cache glsl/generic2D/generic2D_1.bin has wrong size"), 1);
    }
    {
        // Another driver invalidates the cache once for the whole program set.
        TestSupport::CapturedLog log;
        // The call above has replaced both damaged files, so the changed renderer string is the
        // only reason left to reject them.
        build(4.0f, " (another driver)");
        EXPECT_EQ(log.Count("Invalidating shader binary cache"), 1);
        EXPECT_EQ(log.Count("building generic shader permutation"), 2);
    }
    Cvar::SetValue("logs.level.default", "notice");
}

TEST_F(GLSLStartup, TheProgramSetFollowsTheSettings) {
    // Returns the program names in registration order, each followed by a space, which is why the
    // expected strings end in one. Comparing whole strings checks the order as well as the
    // membership.
    auto names = [&](GLSLSettings settings, bool materialSystemWithWorld = false) {
        GLShaderManager m;
        m.features = features;
        // One flag drives both the material system and the loaded world.
        m.features.materialSystemAvailable = materialSystemWithWorld;
        m.worldLoaded = materialSystemWithWorld;
        m.settings = settings;
        m.settings.lazyShaders = 2;
        m.shaderKind = ShaderKind::BUILTIN;
        m.InitShaders();
        std::string list;
        for (const auto& program : m.programList) list += program->name + " ";
        m.ShutdownPrograms();
        GLSL_ClearProgramPointers();
        return list;
    };
    GLSLSettings off;
    off.realtimeLighting = false;
    off.heatHaze = false;
    // These two settings are negative: true removes programs, while the two above remove them with
    // false.
    off.noPortals = true;
    off.fastSky = true;
    EXPECT_EQ(names(off), "generic2D generic lightMapping fogBrume3 fogGlobal cameraEffects cameraLightFactor motionblur ");
    // The world's culling program comes right after the material system's own programs.
    EXPECT_EQ(names(off, true), "generic2D generic lightMapping genericMaterial lightMappingMaterial clearSurfaces processSurfaces "
                                "depthReduction cull fogBrume3 fogBrume3Material fogGlobal cameraEffects cameraLightFactor motionblur ");
    GLSLSettings on;
    // The other settings keep their defaults, so this list also holds the programs that the
    // settings above had removed.
    on.reflectionMapping = on.bloom = on.liquidMapping = true;
    EXPECT_EQ(names(on), "generic2D generic lightMapping lightMappingWithoutLights depthtile1 depthtile2 lighttile reflection skybox fogBrume3 fogGlobal heatHaze "
                          "screen contrast portal cameraEffects cameraLightFactor blurX blurY liquid motionblur ");
}

TEST_F(GLSLStartup, ExternalSourcesNeverTouchTheCache) {
    if (!features.getProgramBinaryAvailable) GTEST_SKIP() << "no program binary formats";
    TestSupport::TempDir sources;
    // Changes only the wording of a comment, so the file differs from the built-in text and still
    // compiles.
    WriteSources(sources, "generic_vp.glsl", "/* Generic", "/* The generic");
    GLShaderManager m;
    m.features = features;
    m.settings = GLSLSettings();
    m.settings.lazyShaders = 2;
    m.settings.shaderPath = sources.Path();
    m.settings.zNear = 7.0f;
    m.shaderKind = ShaderKind::EXTERNAL;
    m.InitShaders();
    m.InitPermutation(gl_genericShader, 0, 0);
    EXPECT_NE(gl_genericShader->permutationTable[0].program, 0u);
    // The program above was built, so the missing file means that writing was skipped, not that
    // the build failed.
    EXPECT_FALSE(FS::RawPath::FileExists(home->Path() + "/glsl/generic/generic_0.bin"));
    m.ShutdownPrograms();
    GLSL_ClearProgramPointers();
}

TEST_F(GLSLStartup, WithoutAHomePathNoCacheFileIsReadOrWritten) {
    if (!features.getProgramBinaryAvailable) GTEST_SKIP() << "no program binary formats";
    // A cache file where a relative path would find it: in the current directory.
    TestSupport::TempDir cwd;
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(cwd.Path());
    // As long as a whole header, so size alone would not rule it out, and any rewrite would show
    // in the bytes compared at the end.
    cwd.WriteFile("glsl/generic2D/generic2D_0.bin", std::string(64, '\0'));
    const std::string homePath = FS::homePath;
    // With no home path in front, the cache name would become relative and resolve to the file
    // just written.
    FS::homePath.clear();
    Cvar::SetValue("logs.level.default", "debug");
    TestSupport::CapturedLog log;
    // The second start would find whatever the first had stored, so a full rebuild both times
    // shows that nothing was cached.
    for (int start = 0; start < 2; ++start) {
        GLShaderManager m;
        m.features = features;
        m.settings = GLSLSettings();
        m.settings.lazyShaders = 2;
        m.shaderKind = ShaderKind::BUILTIN;
        m.InitShaders();
        for (uint32_t bits = 0; bits < 2; ++bits) m.InitPermutation(gl_generic2DShader, bits, 0);
        m.ShutdownPrograms();
        GLSL_ClearProgramPointers();
    }
    Cvar::SetValue("logs.level.default", "notice");
    FS::homePath = homePath;
    // The directory must be left before cwd goes out of scope and its folder is removed. The log
    // level and home path are put back for the tests that follow.
    std::filesystem::current_path(previous);
    // Compiled at both starts, and the stale file neither read nor replaced.
    EXPECT_EQ(log.Count("building generic shader permutation"), 4);
    EXPECT_EQ(log.Count("Invalidating shader binary cache"), 0);
    EXPECT_EQ(Read(cwd.Path() + "/glsl/generic2D/generic2D_0.bin"), std::string(64, '\0'));
    EXPECT_FALSE(FS::RawPath::FileExists(cwd.Path() + "/glsl/generic2D/generic2D_1.bin"));
}

TEST_F(GLSLStartup, ARestartRegistersTheDeformProgramsOfLoadedScriptsAgain) {
    // Stage deform indexes as an earlier program set left them.
    struct Script {
        int kind;
        int oldIndex;
        int newIndex;
    };
    // Old indexes 7, 3 and 2 lie outside the new deform list, which has two entries, so a stage
    // that was skipped would be left pointing past its end.
    const Script scripts[] = {
        {0, 0, 0},   // no deforms: left alone
        {1, 7, 1},   // a wave: a fresh deform program after index 0
        {6, 3, 0},   // a kind without steps shares the empty list
        {1, 2, 1},   // the same wave again shares its program
    };
    constexpr int count = sizeof(scripts) / sizeof(scripts[0]);
    auto records = std::make_unique<shader_t[]>(count);
    shaderStage_t stageRecords[count][2] = {};
    for (int i = 0; i < count; ++i) {
        shader_t& record = records[i];
        record.numDeforms = scripts[i].kind ? 1 : 0;
        record.deforms[0].deformation = scripts[i].kind;
        // Every record gets the same wave and spread, so the two records of kind 1 are identical
        // and must end up with the same index.
        record.deforms[0].deformationWave = {1, 0.0f, 2.0f, 0.5f, 1.0f};
        record.deforms[0].deformationSpread = 0.01f;
        record.stages = stageRecords[i];
        record.stagesEnd = stageRecords[i] + 2;
        // Both stages of a script start with the same stale index, so updating only the first
        // stage would be noticed.
        stageRecords[i][0].deformIndex = stageRecords[i][1].deformIndex = scripts[i].oldIndex;
        shaderRegistry.shaders[i] = &record;
    }
    shaderRegistry.numShaders = count;
    // The second round starts from the indexes the first one wrote and must arrive at the same
    // values, so the result does not depend on the old index.
    for (int restart = 0; restart < 2; ++restart) {
        GLSL_ShutdownPrograms();
        GLSL_InitPrograms(features, false);
        // Has to follow GLSL_InitPrograms, since the new indexes refer to the deform list of the
        // program set just started.
        GLSL_ReregisterShaderDeforms();
        for (int i = 0; i < count; ++i) {
            EXPECT_EQ(stageRecords[i][0].deformIndex, scripts[i].newIndex) << i;
            EXPECT_EQ(stageRecords[i][1].deformIndex, scripts[i].newIndex) << i;
        }
        // Index 0 for the empty list and index 1 for the shared wave.
        EXPECT_EQ(gl_shaderManager.deformShaders.size(), 2u);
    }
    // The registry holds plain pointers to records owned by this test, so they are removed before
    // the records are freed.
    shaderRegistry.numShaders = 0;
    for (int i = 0; i < count; ++i) shaderRegistry.shaders[i] = nullptr;
}

} // namespace
