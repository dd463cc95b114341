// r_exportTextures: created textures written as KTX files below the home path, read back by the
// KTX reader.
#include <cstring>

#include "ImageGL.h"
#include "framework/CvarSystem.h"
#include "renderer/frame/screenshot/tr_screenshot.h"

namespace {

using ImageTest::Loaded;

// Runs with a temporary home path, so the exported files can be read back from home /
// "texexp/...". Export is switched on only after the file system knows that path, and switched off
// again before the base fixture is torn down.
class TextureExport : public ImageTest::GLImages {
protected:
    void SetUp() override {
        ImageTest::GLImages::SetUp();
        FS::Initialize(home.Path(), home.Path(), {});
        Cvar_Set("r_exportTextures", "1");
    }
    void TearDown() override {
        Cvar_Set("r_exportTextures", "0");
        ImageTest::GLImages::TearDown();
    }
    // Reads a 32-bit header word behind the 12-byte identifier, in the machine's byte order: index
    // 6 is at byte 36. There is no bounds check, so tests assert the file size first.
    static uint32_t Word(const std::string& file, int index) {
        uint32_t value = 0;
        std::memcpy(&value, file.data() + 12 + index * 4, 4);
        return value;
    }
    TestSupport::TempDir home;
};

// Since slash, underscore and space all turn into z, different image names can share one file
// name: "a/b" and "a_b" both give "azb".
TEST(TextureExportName, EverythingButLettersDigitsDotsAndDashesBecomesZ) {
    EXPECT_EQ(R_TextureExportName("textures/base_wall.jpg"), "texexp/textureszbasezwall.jpg.ktx");
    EXPECT_EQ(R_TextureExportName("gfx/a b-c.d"), "texexp/gfxzazb-c.d.ktx");
}

TEST_F(TextureExport, AnExportedTextureReadsBackToTheSameTexels) {
    const std::vector<byte> texels = ImageTest::Picture(4, 2, false);
    const byte* pic[1] = {texels.data()};
    ImageParams params;
    params.bits = IF_NOPICMIP;
    // Linear filtering keeps the image to a single level, so the file is exactly 100 bytes: 64 of
    // header, 4 for the level's size and 32 of texels.
    params.filterType = FT_LINEAR;
    R_CreateImage("textures/base_wall.jpg", pic, 4, 2, 1, params);
    const std::string file = ImageTest::ReadBytes(home / "texexp/textureszbasezwall.jpg.ktx");
    ASSERT_EQ(file.size(), 64u + 4 + 4 * 2 * 4);
    EXPECT_EQ(file.substr(0, 12), std::string("\xAB" "KTX 11\xBB\r\n\x1A\n", 12));
    EXPECT_EQ(Word(file, 0), 0x04030201u);
    EXPECT_EQ(Word(file, 1), static_cast<uint32_t>(GL_UNSIGNED_BYTE));
    EXPECT_EQ(Word(file, 3), static_cast<uint32_t>(GL_RGBA));
    EXPECT_EQ(Word(file, 6), 4u);    // width
    EXPECT_EQ(Word(file, 7), 2u);    // height
    EXPECT_EQ(Word(file, 10), 1u);   // faces
    EXPECT_EQ(Word(file, 11), 1u);   // levels

    // The exported bytes go back in as a pak file, so the writer is checked against the engine's
    // own loader as well as against the header words.
    paks.Write(0, "exported.ktx", file);
    paks.Load(1);
    Loaded loaded;
    ImageTest::LoadByName(loaded, "exported.ktx");
    ASSERT_EQ(loaded.width, 4);
    ASSERT_EQ(loaded.height, 2);
    EXPECT_EQ(loaded.Texels(), texels);
}

TEST_F(TextureExport, AMipmappedTextureCarriesItsWholeChain) {
    const std::vector<byte> texels = ImageTest::Picture(256, 128, true);
    const byte* pic[1] = {texels.data()};
    ImageParams params;
    params.bits = IF_NOPICMIP;
    R_CreateImage("mipmapped", pic, 256, 128, 1, params);
    const std::string file = ImageTest::ReadBytes(home / "texexp/mipmapped.ktx");
    ASSERT_GE(file.size(), 64u);
    EXPECT_EQ(Word(file, 11), 9u);
    std::size_t expected = 64;
    // Each level adds its 4-byte size and four bytes per texel, although the picture is opaque.
    // The nine levels hold 43691 texels, so the file has 64 + 36 + 174764 = 174864 bytes.
    for (int level = 0; level < 9; ++level) expected += 4 + std::max(256 >> level, 1) * std::max(128 >> level, 1) * 4;
    EXPECT_EQ(file.size(), expected);
}

// Cube and 3D images are exported like 2D ones: every face, every layer.
TEST_F(TextureExport, CubeAndVolumeImagesAreExportedWhole) {
    const std::vector<byte> texels = ImageTest::Picture(4, 4 * 6, false);
    ImageParams params;
    params.bits = IF_NOPICMIP;
    params.filterType = FT_LINEAR;
    const byte* faces[6];
    // One 4x24 picture serves both images: face i starts 64 bytes after the one before it, and the
    // volume takes the same buffer as six layers. Both files must therefore hold the same texel
    // bytes.
    for (int i = 0; i < 6; i++) faces[i] = texels.data() + i * 4 * 4 * 4;
    R_CreateCubeImage("cube", faces, 4, 4, params);
    R_Create3DImage("volume", texels.data(), 4, 4, 6, params);

    // The header tells the two apart: a cube has depth 0 and six faces, a volume has its layers as
    // depth and one face.
    struct Case {
        const char* file;
        uint32_t pixelDepth, faces;
    } cases[] = {{"texexp/cube.ktx", 0, 6}, {"texexp/volume.ktx", 6, 1}};
    for (const Case& c : cases) {
        const std::string file = ImageTest::ReadBytes(home / c.file);
        ASSERT_EQ(file.size(), 64u + 4 + texels.size()) << c.file;
        EXPECT_EQ(Word(file, 6), 4u) << c.file;
        EXPECT_EQ(Word(file, 7), 4u) << c.file;
        EXPECT_EQ(Word(file, 8), c.pixelDepth) << c.file;
        EXPECT_EQ(Word(file, 10), c.faces) << c.file;
        // Faces and layers follow each other in upload order.
        EXPECT_EQ(file.substr(68), std::string(texels.begin(), texels.end())) << c.file;
    }
}

} // namespace
