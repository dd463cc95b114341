// World materials of a map written by bspwriter, loaded by the renderer with a few shaders.
#include "BspWriter.h"
#include "renderer/frame/material/MaterialSystem.h"
#include "renderer/assets/world/tr_world.h"
#include "frame/tess/TessGL.h"

namespace {

const char* const script =
    "textures/vessar/mesh\n{\n\t{\n\t\tmap $whiteimage\n\t\trgbGen wave sin 0.5 0.25 0 1\n\t}\n}\n"
    "textures/vessar/curve\n{\n\t{\n\t\tmap $whiteimage\n\t}\n\t{\n\t\tmap $whiteimage\n\t\tblendFunc add\n\t}\n}\n";

// Two rooms, a patch of the curve shader and two soups of the mesh shader.
std::string Map() {
    BspWriter::Scene scene;
    scene.rooms = {{{0, 0, 0}, {128, 128, 64}, 0, 0}, {{128, 0, 0}, {256, 128, 64}, 1, 1}};
    BspWriter::Patch patch;
    for (int j = 0; j < 3; j++) {
        for (int i = 0; i < 3; i++) patch.points.push_back({i * 32.0f + 16, j * 32.0f + 16, 8});
    }
    scene.patches.push_back(patch);
    for (float y : {10.0f, 80.0f}) {
        BspWriter::TriangleSoup soup;
        soup.vertices = {{140, y, 4}, {200, y, 4}, {200, y + 40, 4}};
        soup.indexes = {0, 1, 2};
        scene.soups.push_back(soup);
    }
    return BspWriter::Serialize(BspWriter::Build(scene));
}

class MaterialWorld : public TessTest::TessGL {
protected:
    static void SetUpTestSuite() { StartRenderer({{"scripts/vessar.shader", script}, {"maps/test.bsp", Map()}}, {}); }
    void TearDown() override {
        materialSystem.Free();
        gl_genericShaderMaterial = nullptr;
    }
};

TEST_F(MaterialWorld, TheLoadedWorldsSurfacesBecomeMaterials) {
    RE_LoadWorldMap("maps/test.bsp");
    ASSERT_NE(renderState.world, nullptr);
    // This driver builds no material programs: generation needs only the layout.
    GLShaderManager manager;
    GLShader_genericMaterial generic(&manager);
    GLSL_LayoutUniforms(&generic);
    gl_genericShaderMaterial = &generic;

    materialSystem.GenerateWorldMaterials();
    ASSERT_TRUE(materialSystem.generated);
    EXPECT_EQ(materialSystem.totalDrawSurfs, 3u);
    const std::vector<Material>& opaque = materialSystem.materialPacks[1].materials;
    // The curve's first stage and the mesh's stage (on both soups) are drawn alike; the curve's
    // additive stage is another material. Dynamic values do not split a material.
    ASSERT_EQ(opaque.size(), 2u);
    EXPECT_EQ(opaque[0].drawSurfs.size(), 3u);
    EXPECT_EQ(opaque[0].totalStaticDrawSurfCount, 1u);
    EXPECT_EQ(opaque[0].totalDynamicDrawSurfCount, 2u) << "the mesh's wave colour";
    EXPECT_EQ(opaque[1].drawSurfs.size(), 1u);
    EXPECT_NE(opaque[0].stateBits, opaque[1].stateBits);
    for (const Material& material : opaque) {
        EXPECT_EQ(material.vbo, renderState.world->vbo);
        for (const DrawCommand& command : material.drawCommands) {
            EXPECT_GT(command.count, 0u);
            EXPECT_LE(command.firstIndex + command.count, static_cast<uint32_t>(renderState.world->ibo->indexesNum));
        }
    }
    // Each surface's depth copy is drawn by the depth group and not counted as a surface.
    ASSERT_EQ(materialSystem.materialPacks[0].materials.size(), 1u);
    EXPECT_EQ(materialSystem.materialPacks[0].materials[0].drawSurfs.size(), 3u);
    const uint32_t* curve = materialSystem.surfaceDescriptorsData.data();
    EXPECT_NE(curve[4], 0u);
    EXPECT_NE(curve[5], 0u);
    EXPECT_NE(curve[6], 0u);
    EXPECT_EQ(curve[7], 0u);
    EXPECT_EQ(materialSystem.dynamicSurfaces.size(), 2u);
    EXPECT_GE(materialSystem.maxSurfaceCommandsPerSurface, 4u);
    EXPECT_TRUE(materialSystem.portalSurfacesData.empty()) << "no portals, no portal buffer";
    EXPECT_EQ(materialSystem.portalSurfaces.size(), 0u);
    EXPECT_TRUE(materialSystem.skyShaders.empty());
}

} // namespace
