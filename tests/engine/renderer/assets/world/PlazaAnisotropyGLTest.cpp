// Anisotropic filtering on the built-in map: the surface textures of its materials get the anisotropy in
// use, the lightmaps, the light grid and the built-in tables (the fog table is read at a place computed
// from depth) do not, also after the texture mode changes.
#include <string>

#include "RendererFixture.h"
#include "WorldFixture.h"
#include "renderer/assets/image/tr_image.h"

namespace WorldTest {
namespace {

class PlazaAnisotropy : public PlazaWorld {};

float Anisotropy(const Image* image) {
    GL_Bind(const_cast<Image*>(image));
    float value = 0;
    glGetTexParameterfv(image->type, GL_TEXTURE_MAX_ANISOTROPY_EXT, &value);
    GL_Unbind(const_cast<Image*>(image));
    return value;
}

TEST_F(PlazaAnisotropy, OnlyMaterialTexturesAreFilteredAnisotropically) {
    ASSERT_TRUE(glConfig2.textureAnisotropyAvailable);
    ASSERT_GT(glConfig2.textureAnisotropy, 1.0f);
    ASSERT_EQ(TestSupport::DropMessage([] { RE_LoadWorldMap("maps/plaza.bsp"); }), std::nullopt);
    re->EndRegistration();
    const Image* wall = nullptr;
    for (const Image* image : images) {
        if (std::string(image->name).find("textures/vessar/wall") == 0) wall = image;
    }
    ASSERT_NE(wall, nullptr);
    ASSERT_FALSE(renderState.lightmaps.empty());
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round ? "after r_textureMode" : "as loaded");
        EXPECT_TRUE(wall->mipmapped);
        EXPECT_EQ(Anisotropy(wall), glConfig2.textureAnisotropy);
        for (const char* table : {"_fog", "_randomNormals", "_default", "_noFalloff"}) {
            const Image* image = R_FindMadeImage(table);
            ASSERT_NE(image, nullptr) << table;
            EXPECT_EQ(Anisotropy(image), 1.0f) << table;
        }
        for (const Image* lightmap : renderState.lightmaps) EXPECT_EQ(Anisotropy(lightmap), 1.0f) << lightmap->name;
        GL_TextureMode("GL_LINEAR_MIPMAP_LINEAR");
    }
    R_ModelInit();
}

} // namespace
} // namespace WorldTest
