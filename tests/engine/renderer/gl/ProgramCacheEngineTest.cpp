// The program binary cache as the engine uses it: the whole program set built at the end of a
// level's registration or at start-up, written below the home path, loaded back by the next start
// and rewritten when a header value changes. Each uncached start builds every program, so these
// runs take long under the sanitizers.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "GLSLEngineRun.h"
#include "renderer/gl/ProgramCacheFile.h"

namespace {

using TestSupport::ExpectInOrder;

class ProgramCacheEngineTest : public TestSupport::GLSLEngineRun {
protected:
    // Quits as soon as the start-up is done.
    TestSupport::ProcessResult Start(const std::string& lazy, std::vector<std::string> more = {}) {
        std::vector<std::string> args = {"-set", "r_lazyShaders", lazy, "-set", "logs.level.default", "debug"};
        args.insert(args.end(), more.begin(), more.end());
        args.push_back("+quit");
        return Run(args, std::chrono::seconds(420));
    }

    // Every cache file below the home path with its header.
    std::map<std::string, ProgramCacheHeader> CacheFiles() const {
        std::map<std::string, ProgramCacheHeader> files;
        std::error_code err;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(home.Path() + "/glsl", err)) {
            if (!entry.is_regular_file()) continue;
            // The header and the file's size: the binaries are large, and read byte by byte under the
            // sanitizers they took minutes.
            std::ifstream in(entry.path(), std::ios::binary);
            ProgramCacheHeader header{};
            const std::uintmax_t size = entry.file_size();
            if (size >= sizeof(header)) in.read(reinterpret_cast<char*>(&header), sizeof(header));
            EXPECT_EQ(header.binaryLength, size - sizeof(header)) << entry.path();
            files[entry.path().lexically_relative(home.Path())] = header;
        }
        return files;
    }
};

TEST_F(ProgramCacheEngineTest, TheSetIsBuiltOnceThenLoadedAndRewrittenForANewNearPlane) {
    // Built at the end of the level's registration, after the renderer start printed the GL information.
    TestSupport::ProcessResult first;
    {
        auto engine = Session({"-set", "r_lazyShaders", "1", "-set", "logs.level.default", "debug", "+devmap", "plaza"});
        EXPECT_TRUE(engine->WaitFor("glsl shaders took ", std::chrono::seconds(420))) << engine->Output();
        first.exitStatus = engine->Quit();
        first.err = engine->Output();
    }
    ASSERT_EQ(first.exitStatus, 0) << first.err;
    ExpectInOrder(first.err, {"GL_RENDERER: ", "building generic shader permutation with macro: ", "glsl shaders took "});
    EXPECT_EQ(Count(first.err, "glsl shaders took "), 1);
    std::map<std::string, ProgramCacheHeader> files = CacheFiles();
    ASSERT_TRUE(files.count("glsl/generic2D/generic2D_0.bin")) << first.err;
    ASSERT_TRUE(files.count("glsl/lightMapping/lightMapping_0.bin")) << first.err;
    for (const auto& [path, header] : files) EXPECT_EQ(header.version, 5u) << path;
    EXPECT_EQ(files["glsl/generic2D/generic2D_0.bin"].macroCount, 1u);

    // Built at start-up, before the GL information; every permutation comes from the cache.
    auto second = Start("0");
    ASSERT_EQ(second.exitStatus, 0) << second.err;
    ExpectInOrder(second.err, {"glsl shaders took ", "GL_RENDERER: "});
    EXPECT_EQ(Count(second.err, "shader permutation with macro"), 0) << second.err;
    EXPECT_EQ(CacheFiles().size(), files.size());

    // Another near plane changes every header checksum: each file is refused silently and rewritten.
    auto third = Start("0", {"-set", "r_znear", "4"});
    ASSERT_EQ(third.exitStatus, 0) << third.err;
    EXPECT_GT(Count(third.err, "shader permutation with macro"), 0);
    EXPECT_EQ(Count(third.err, "Invalidating shader binary cache"), 0);
    EXPECT_EQ(Count(third.err, "has wrong size"), 0);
    std::map<std::string, ProgramCacheHeader> rewritten = CacheFiles();
    ASSERT_EQ(rewritten.size(), files.size());
    // The light-mapping program for views without lights is built when a view draws it, and its files
    // are refused and rewritten then; a start without a map draws none.
    for (const auto& [path, header] : rewritten) {
        if (path.starts_with("glsl/lightMappingWithoutLights/")) continue;
        EXPECT_NE(header.sourceChecksum, files[path].sourceChecksum) << path;
    }
}

} // namespace
