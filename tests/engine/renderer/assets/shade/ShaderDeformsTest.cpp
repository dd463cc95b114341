// Deforms of a shader reach the GLSL program set of a started renderer: finishing registers them as a
// deform program, and glsl_restart registers them again.
#include <algorithm>

#include "RendererFixture.h"
#include "filesystem/FileSystem.h"
#include "renderer/gl/GLSL.h"
#include "renderer/gl/gl_shader.h"
#include "renderer/assets/shade/tr_shader.h"

namespace {

// Follows a stage's deformIndex into the list gl_shaderManager.deformShaders, for two shaders with
// different deforms and one without. SetUp writes and mounts the script pak before the test calls
// Start, so that the renderer finds the script. TearDown goes the other way: the renderer is taken
// down first and the paks are cleared after it.
class ShaderDeforms : public RendererTest::RendererFixture {
protected:
    void SetUp() override {
        RendererFixture::SetUp();
        paks.WriteFile("scripts/d.shader",
                       "d/wavy\n{\ndeformVertexes wave 100 sin 0 2 0 1\n{\nmap $whiteimage\n}\n}\n"
                       "d/bulge\n{\ndeformVertexes bulge 1 2 3\n{\nmap $whiteimage\n}\n}\n"
                       "d/still\n{\n{\nmap $whiteimage\n}\n}\n");
        FS::PakInfo pak;
        pak.name = "deforms";
        pak.type = FS::PakType::DIR;
        pak.path = paks.Path() + "/";
        FS::PakPath::LoadPak(pak, std::nullopt, "", false);
    }
    void TearDown() override {
        RendererFixture::TearDown();
        FS::PakPath::ClearPaks();
    }
    TestSupport::TempDir paks;
};

TEST_F(ShaderDeforms, FinishingAndRestartRegisterTheDeformProgram) {
    ASSERT_TRUE(Start());
    EXPECT_TRUE(GLSL_CurrentFeatures().glCoreProfile);
    // The list has an entry before any of these shaders is registered: index 0, which stages
    // without a deform use.
    ASSERT_FALSE(gl_shaderManager.deformShaders.empty());
    shader_t* wavy = R_FindOrParseShader("d/wavy", SHADER_3D_DYNAMIC, 0);
    shader_t* bulge = R_FindOrParseShader("d/bulge", SHADER_3D_DYNAMIC, 0);
    shader_t* still = R_FindOrParseShader("d/still", SHADER_3D_DYNAMIC, 0);
    ASSERT_FALSE(wavy->defaultShader);
    int wavyIndex = wavy->stages[0].deformIndex;
    EXPECT_GT(wavyIndex, 0);
    EXPECT_GT(bulge->stages[0].deformIndex, 0);
    EXPECT_NE(bulge->stages[0].deformIndex, wavyIndex);
    EXPECT_EQ(still->stages[0].deformIndex, 0);
    // The same deform requested for another shader type gets the same index, not a new entry.
    EXPECT_EQ(R_FindOrParseShader("d/wavy", SHADER_3D_STATIC, 0)->stages[0].deformIndex, wavyIndex);

    // The shader pointers stay in use across the restart, but the indices may be handed out anew,
    // so only their relations are checked.
    R_GLSLRestart_f();
    EXPECT_GT(wavy->stages[0].deformIndex, 0);
    EXPECT_GT(bulge->stages[0].deformIndex, 0);
    EXPECT_NE(bulge->stages[0].deformIndex, wavy->stages[0].deformIndex);
    // Indices start at 0, so with 1 and 2 in use the list must have 2 + 1 = 3 entries. A larger
    // size would mean that entries from before the restart were left over.
    EXPECT_EQ(static_cast<size_t>(std::max(wavy->stages[0].deformIndex, bulge->stages[0].deformIndex)) + 1,
              gl_shaderManager.deformShaders.size());
    EXPECT_EQ(still->stages[0].deformIndex, 0);
}

} // namespace
