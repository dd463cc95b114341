// Upload rules on a real GL: levels dropped by picmip, lightmaps, alpha detection, wraps, BC5 without
// RGTC, texture modes, name limits, cube maps and the built-ins of each feature set.
#include <cstring>

#include <gtest/gtest.h>

#include "ExpectDrop.h"
#include "ImageGL.h"
#include "LogCapture.h"
#include "framework/CvarSystem.h"
#include "framework/LegacyCommands.h"

namespace {

using ImageTest::GLImages;

// Asks GL for the size, so it checks what was really uploaded and not what the Image records. It
// works for 2D textures only and leaves none bound on that target.
GLint LevelWidth(const Image* image, int level) {
    GLint w = 0;
    glBindTexture(GL_TEXTURE_2D, image->texnum);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH, &w);
    glBindTexture(GL_TEXTURE_2D, 0);
    return w;
}

TEST_F(GLImages, PicmipLightmapsAlphaAndWraps) {
    std::vector<byte> picture = ImageTest::Picture(64, 64, true);
    paks.Write(0, "gfx/mips.dds", ImageTest::Convert(paks.Root(), picture, 64, 64, "-define dds:compression=dxt1 -define dds:mipmaps=6", "m.dds"));
    paks.Write(0, "gfx/one.png", ImageTest::Convert(paks.Root(), picture, 64, 64, "", "o.png"));
    std::vector<byte> almost = ImageTest::Picture(4, 4, true);
    // Byte 7 is the alpha of the second texel. One texel a single step below 255 is enough to make
    // the picture count as translucent.
    almost[7] = 254;
    paks.Write(0, "gfx/almost.png", ImageTest::Convert(paks.Root(), almost, 4, 4, "", "a.png"));
    paks.Write(0, "maps/lm.png", ImageTest::Convert(paks.Root(), almost, 4, 4, "", "l.png"));
    paks.Load(1);

    r_picMip->intValue = 1;  // latched: a restart would take it
    ImageParams params;
    Image* mips = R_FindImageFile("gfx/mips", params);
    Image* one = R_FindImageFile("gfx/one", params);
    // Put back before the checks, so a failed assertion does not leave later images reduced.
    r_picMip->intValue = 0;
    ASSERT_NE(mips, nullptr);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(mips->uploadWidth, 32);
    // Without the 64-texel level the chain is 32, 16, 8, 4, 2, 1, which puts the 1-texel level at
    // index 5.
    EXPECT_EQ(LevelWidth(mips, 5), 1);
    EXPECT_EQ(one->uploadWidth, 64);   // one supplied level: nothing to drop

    ImageParams plain;
    Image* translucent = R_FindImageFile("gfx/almost", plain);
    EXPECT_EQ(translucent->internalFormat, static_cast<GLenum>(GL_RGBA8));

    // Both settings are needed for the brightening: clamping turns it on, and one bit means a
    // factor of 2.
    tr.legacyOverBrightClamping = true;
    tr.mapOverBrightBits = 1;
    ImageParams lightmap;
    lightmap.bits = IF_LIGHTMAP | IF_NOPICMIP;
    Image* lm = R_FindImageFile("maps/lm", lightmap);
    // Switched off before the assertion, since tr is global and a failure would otherwise carry
    // the setting into later tests.
    tr.legacyOverBrightClamping = false;
    ASSERT_NE(lm, nullptr);
    // The same picture became RGBA8 above. As a lightmap its alpha is ignored.
    EXPECT_EQ(lm->internalFormat, static_cast<GLenum>(GL_RGB8));
    std::vector<byte> texels = ReadBack(lm);
    // Exact doubling holds only while no channel of the texel goes beyond 255. A brighter texel
    // would be scaled down as a whole.
    EXPECT_EQ(texels[0], almost[0] * 2);
    EXPECT_EQ(texels[1], almost[1] * 2);

    TestSupport::CapturedLog log;
    std::vector<byte> pixels(16, 255);
    const byte* pic[1] = {pixels.data()};
    ImageParams mixed;
    // Both wraps depend on the border colour, but a texture has only one, so differing wraps
    // cannot both be met. The call warns and ends with a border of ones.
    mixed.wrapType = {WT_ZERO_CLAMP, WT_ONE_CLAMP};
    Image* bordered = R_CreateImage("bordered", pic, 2, 2, 1, mixed);
    EXPECT_TRUE(log.Contains("mismatched wrap types for image 'bordered'"));
    float border[4] = {};
    glBindTexture(GL_TEXTURE_2D, bordered->texnum);
    glGetTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, border);
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(border[0], 1.0f);
    EXPECT_EQ(border[3], 1.0f);
}

// A compressed lightmap is brightened at every level it supplies, not only the first.
TEST_F(GLImages, CompressedLightmapsShiftEveryLevel) {
    // Appends a 32-bit value low byte first, whatever the host's byte order.
    auto word = [](std::string& out, uint32_t v) { for (int i = 0; i < 4; i++) out += static_cast<char>(v >> (8 * i)); };
    // The lengths are given explicitly because the index bytes are zeros, which would end a plain
    // C string. With every index 0 each texel takes the first endpoint.
    const std::string block = std::string("\x41\x08\x41\x08", 4) + std::string(4, '\0');  // both endpoints (8, 8, 8)
    std::string ktx = "\xABKTX 11\xBB\r\n\x1A\n";
    // The KTX byte order mark. It is written low byte first like every other word, so the whole
    // file is little-endian.
    word(ktx, 0x04030201);
    // Type and format are 0, as KTX requires for compressed data. The rest describes an 8x8
    // picture without depth or array layers, with one face, two levels and no key data.
    for (uint32_t v : {0u, 1u, 0u, static_cast<uint32_t>(GL_COMPRESSED_RGB_S3TC_DXT1_EXT), 0u, 8u, 8u, 0u, 0u, 1u, 2u, 0u}) word(ktx, v);
    // Each level is preceded by its size: 8x8 texels are four blocks of 8 bytes, and the 4x4 level
    // after it is one block.
    word(ktx, 32);
    for (int i = 0; i < 4; i++) ktx += block;
    word(ktx, 8);
    ktx += block;
    paks.Write(0, "maps/lm_dxt.ktx", ktx);
    paks.Load(1);

    tr.legacyOverBrightClamping = true;
    tr.mapOverBrightBits = 1;
    ImageParams params;
    params.bits = IF_LIGHTMAP | IF_NOPICMIP;
    Image* image = R_FindImageFile("maps/lm_dxt", params);
    tr.legacyOverBrightClamping = false;
    ASSERT_NE(image, nullptr);
    for (int level = 0; level < 2; level++) {
        // Sized for level 0, the larger one. Level 1 fills only the first 8 bytes, and the check
        // needs just the first endpoint.
        byte data[32] = {};
        glBindTexture(GL_TEXTURE_2D, image->texnum);
        glGetCompressedTexImage(GL_TEXTURE_2D, level, data);
        glBindTexture(GL_TEXTURE_2D, 0);
        EXPECT_EQ(data[0] | data[1] << 8, 2 << 11 | 4 << 5 | 2) << "level " << level;   // (16, 16, 16)
    }
}

TEST_F(GLImages, BC5WithoutRGTCBecomesDXT5) {
    // Pretends that the driver lacks RGTC, so R_CreateImage has to take the conversion path even
    // where the format is supported.
    glConfig2.textureCompressionRGTCAvailable = false;
    byte block[16] = {255, 0, 0, 0, 0, 0, 0, 0, 252, 252, 0, 0, 0, 0, 0, 0};
    const byte* pic[1] = {block};
    ImageParams params;
    params.bits = IF_BC5 | IF_NOPICMIP;
    // Only one level is supplied, and a mipmapping filter would need the rest of the chain.
    params.filterType = FT_LINEAR;
    Image* image = R_CreateImage("normals", pic, 4, 4, 1, params);
    // Restored right after the upload, so neither the checks nor later tests see the changed
    // capability.
    glConfig2.textureCompressionRGTCAvailable = true;
    EXPECT_EQ(image->internalFormat, static_cast<GLenum>(GL_COMPRESSED_RGBA_S3TC_DXT5_EXT));
    std::vector<byte> texels = ReadBack(image);
    EXPECT_EQ(texels[3], 255);        // red became alpha
    // Six bits cannot hold 252 exactly, as the neighbouring values expand to 251 and 255, so a
    // small tolerance is needed.
    EXPECT_NEAR(texels[1], 252, 4);   // green stays green
}

TEST_F(GLImages, ModesAndNames) {
    TestSupport::CapturedLog log;
    // The lower-case spelling shows that filter names are matched without regard to case.
    GL_TextureMode("gl_nearest");
    EXPECT_EQ(gl_filter_min, static_cast<GLenum>(GL_NEAREST));
    GLint filter = 0;
    // The default image existed before the change, so this proves that the mode reaches textures
    // already created and not only new ones.
    glBindTexture(GL_TEXTURE_2D, builtinImages.defaultImage->texnum);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &filter);
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(filter, GL_NEAREST);
    GL_TextureMode("GL_CUBIC");
    EXPECT_TRUE(log.Contains("bad filter name"));
    // An unknown name is reported and leaves the current filter alone.
    EXPECT_EQ(gl_filter_min, static_cast<GLenum>(GL_NEAREST));
    // The filter is global, so a mipmapping mode is set again for whatever runs after this.
    GL_TextureMode("GL_LINEAR_MIPMAP_LINEAR");

    // 63 characters is the longest name accepted, and one more drops with an error.
    std::string longest(63, 'a'), tooLong(64, 'a');
    EXPECT_NE(R_CreateImage(longest.c_str(), nullptr, 4, 4, 1, ImageParams{}), nullptr);
    EXPECT_DROP(R_AllocImage(tooLong.c_str()), "R_AllocImage: \"" + tooLong + "\" image name is too long");
}

TEST_F(GLImages, CubeMapsFromFacesAndFromOneFile) {
    const char* suffixes[] = {"px", "nx", "py", "ny", "pz", "nz"};
    std::vector<std::vector<byte>> faces;
    for (int i = 0; i < 6; i++) {
        // The faces get the grey values 10, 50, 90 and so on up to 210, so a swapped pair cannot
        // pass the comparison.
        faces.push_back(std::vector<byte>(4 * 4 * 4, static_cast<byte>(40 * i + 10)));
        for (size_t k = 3; k < faces[i].size(); k += 4) faces[i][k] = 255;
        paks.Write(0, std::string("env/sky_") + suffixes[i] + ".png", ImageTest::Convert(paks.Root(), faces[i], 4, 4, "", "f.png"));
    }
    // A six-face CRN is taken before any face files; a one-face CRN is passed over.
    const std::string crn = std::string(VESSAR_TEST_SOURCE_DIR) + "/engine/renderer/assets/image/fixtures/crn/";
    std::string cube = ImageTest::ReadBytes(crn + "cube32_dxt1.crn");
    // Without the fixture file the CRN part is left out, and the face file part still runs.
    if (!cube.empty()) {
        paks.Write(0, "env/crn.crn", cube);
        paks.Write(0, "env/flat.crn", ImageTest::ReadBytes(crn + "grad64_dxt1.crn"));
    }
    paks.Load(1);
    ImageParams params;
    params.bits = IF_NOPICMIP;
    if (!cube.empty()) {
        Image* crn = R_FindCubeImage("env/crn", params);
        ASSERT_NE(crn, nullptr);
        EXPECT_EQ(crn->type, static_cast<GLenum>(GL_TEXTURE_CUBE_MAP));
        EXPECT_EQ(crn->internalFormat, static_cast<GLenum>(GL_COMPRESSED_RGB_S3TC_DXT1_EXT));
        EXPECT_EQ(crn->uploadWidth, 32);
        ImageParams flat;
        // The one-face CRN is no cube map, and no face files exist under this name either, so
        // nothing is found.
        EXPECT_EQ(R_FindCubeImage("env/flat", flat), nullptr);
    }
    Image* sky = R_FindCubeImage("env/sky", params);
    ASSERT_NE(sky, nullptr);
    EXPECT_EQ(sky->type, static_cast<GLenum>(GL_TEXTURE_CUBE_MAP));
    for (int i = 0; i < 6; i++) {
        // The six face targets have consecutive values in GL, in the same order as the suffixes.
        std::vector<byte> texels = ReadBack(sky, GL_TEXTURE_CUBE_MAP_POSITIVE_X + i);
        EXPECT_EQ(texels, faces[i]) << "face " << i;
    }
    ImageParams other;
    other.wrapType = {WT_CLAMP, WT_CLAMP};
    // The name is matched without regard to case, and the loaded image is returned even though the
    // wrap type asked for differs.
    EXPECT_EQ(R_FindCubeImage("ENV/SKY", other), sky);
    EXPECT_EQ(R_FindCubeImage("env/none", other), nullptr);
}

TEST_F(GLImages, BuiltinsFollowTheFeatures) {
    // The images made for the earlier feature set must go first, because R_InitImages builds a
    // complete set from glConfig2 as it stands when called.
    R_ShutdownImages();
    glConfig2.realtimeLighting = true;
    glConfig2.shadowMapping = true;
    glConfig2.shadowingMode = 2;
    glConfig2.bloom = true;
    glConfig2.materialSystemAvailable = true;
    R_InitImages();
    // Back to default capabilities once the images exist, so the features forced on here do not
    // reach later tests.
    glConfig2 = GLCapabilities{};

    BuiltinImages& b = builtinImages;
    ASSERT_NE(b.depthtile1RenderImage, nullptr);
    EXPECT_EQ(b.depthtile1RenderImage->uploadWidth, 480);
    EXPECT_EQ(b.depthtile1RenderImage->uploadHeight, 270);
    // Each tile step divides by 4 and rounds up: 480 gives 120, and 270 / 4 = 67.5 gives 68.
    EXPECT_EQ(b.depthtile2RenderImage->uploadWidth, 120);
    EXPECT_EQ(b.depthtile2RenderImage->uploadHeight, 68);
    EXPECT_EQ(b.lighttileRenderImage->numLayers, 4);
    EXPECT_EQ(b.depthImageLevels, 11);
    EXPECT_EQ(b.contrastRenderFBOImage->uploadWidth, 480);
    EXPECT_EQ(b.currentRenderImage[0]->internalFormat, static_cast<GLenum>(GL_RGBA16));
    EXPECT_EQ(b.shadowMapFBOImage[0]->internalFormat, static_cast<GLenum>(GL_R16F));
    EXPECT_EQ(b.colorGradeImage->numLayers, 64);
    EXPECT_EQ(b.colorGradeImage->type, static_cast<GLenum>(GL_TEXTURE_3D));

    TestSupport::CapturedLog log;
    Cmd_AddCommand("listImages", R_ListImages_f);
    Cmd::ExecuteCommand("listImages _shadow*");
    std::vector<std::string> lines = log.Take();
    int listed = 0;
    // The first three lines come before the list, and a line starting with a dash ends it.
    for (size_t i = 3; i < lines.size() && lines[i][0] != '-'; i++) {
        EXPECT_NE(lines[i].find(" _shadow"), std::string::npos) << lines[i];
        listed++;
    }
    EXPECT_EQ(listed, 20);   // five maps and five clip maps, five cubes and five clip cubes
    // The total counts every image, not only those matching the pattern.
    EXPECT_EQ(lines[lines.size() - 2], Str::Sprintf("%d total images", static_cast<int>(images.size())));
    for (const std::string& line : lines) {
        if (line.find("_colorGrade") != std::string::npos) { EXPECT_NE(line.find("   16     16     64"), std::string::npos) << line; }
    }
}

} // namespace
