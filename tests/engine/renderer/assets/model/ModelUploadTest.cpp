// The model loaders without a GL context: their buffers go to a recording upload and their shaders to
// the lookup they are given, so a model loads with no window at all.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ModelWriters.h"
#include "framework/Hunk.h"
#include "renderer/gl/Upload.h"
#include "renderer/assets/model/tr_model.h"
#include "renderer/assets/shade/tr_shader.h"

namespace {

struct Lookup {
    std::string name;
    int type, flags;
};
std::vector<Lookup> lookups;
shader_t standIn{};

shader_t* FindShader(const char* name, int type, int flags) {
    lookups.push_back({name, type, flags});
    return &standIn;
}

class ModelUpload : public ::testing::Test {
protected:
    void SetUp() override {
        static const bool started = [] {
            Com_InitHunkMemory();
            return true;
        }();
        (void)started;
        Hunk_Clear();
        R_ModelInit();
        lookups.clear();
    }
    RecordingUpload upload;
    const ModelLoadServices services{&upload, FindShader};
};

TEST_F(ModelUpload, AnMD3SurfaceRecordsItsBuffersAndAsksForItsShader) {
    const std::string bytes = ModelTest::WriteMd3(ModelTest::QuadModel(8, {0, 4}));
    model_t* model = R_AllocModel();
    ASSERT_TRUE(R_LoadMD3(model, 0, bytes.data(), int(bytes.size()), "models/quad.md3", services));

    ASSERT_EQ(upload.VBOs().size(), 1u);
    const VBO& vbo = upload.VBOs()[0];
    EXPECT_STREQ(vbo.name, "MD3 surface VBO models/quad.md3 'quad'");
    EXPECT_EQ(vbo.vertexesNum, 4);
    EXPECT_EQ(vbo.numFrames, 2);
    EXPECT_EQ(vbo.vertexesVBO, 0u); // no GL buffer behind the record
    EXPECT_TRUE(vbo.attribBits & attr_Position);
    ASSERT_EQ(upload.IBOs().size(), 1u);
    EXPECT_STREQ(upload.IBOs()[0].name, "MD3 surface IBO models/quad.md3 'quad'");
    EXPECT_EQ(upload.IBOs()[0].indexesNum, 6);

    ASSERT_EQ(lookups.size(), 1u);
    EXPECT_EQ(lookups[0].name, "models/quad");
    EXPECT_EQ(lookups[0].type, SHADER_3D_DYNAMIC);
    EXPECT_EQ(lookups[0].flags, MODEL_SHADER_FLAGS);
    ASSERT_NE(model->mdv[0], nullptr);
    EXPECT_EQ(model->mdv[0]->surfaces[0].shader, &standIn);
}

} // namespace
