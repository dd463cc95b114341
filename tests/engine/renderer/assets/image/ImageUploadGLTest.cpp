// Uploads on a real GL: files from paks read back as their texels, formats, levels, built-in images
// and the image list.
#include <cstring>

#include <gtest/gtest.h>

#include "ImageGL.h"
#include "LogCapture.h"
#include "framework/CommandSystem.h"
#include "framework/LegacyCommands.h"

namespace {

using ImageTest::GLImages;

// Three pictures go through a pak file and come back through R_FindImageFile by names without an
// extension. The picture with alpha must end up in GL_RGBA8, the opaque one in GL_RGB8, and the
// DXT1 file must stay compressed. The alpha image is kept until the end, because the reuse checks
// there need an image that is already loaded.
TEST_F(GLImages, FilesReadBackAsTheirTexels) {
    std::vector<byte> picture = ImageTest::Picture(5, 3, false);
    std::vector<byte> opaque = ImageTest::Picture(5, 3, true);
    paks.Write(0, "gfx/alpha.png", ImageTest::Convert(paks.Root(), picture, 5, 3, "", "a.png"));
    paks.Write(0, "gfx/solid.webp", ImageTest::Convert(paks.Root(), opaque, 5, 3, "-define webp:lossless=true", "s.webp"));
    std::vector<byte> big = ImageTest::Picture(256, 128, true);
    // The base level plus eight mipmaps makes nine levels, from 256x128 down to 1x1.
    paks.Write(0, "gfx/dxt.dds", ImageTest::Convert(paks.Root(), big, 256, 128, "-define dds:compression=dxt1 -define dds:mipmaps=8", "d.dds"));
    paks.Load(1);

    ImageParams params;
    params.bits = IF_NOPICMIP;
    Image* alpha = R_FindImageFile("gfx/alpha", params);
    ASSERT_NE(alpha, nullptr);
    EXPECT_EQ(alpha->internalFormat, static_cast<GLenum>(GL_RGBA8));
    EXPECT_TRUE(alpha->bits & IF_ALPHA);
    EXPECT_EQ(ReadBack(alpha), picture);

    ImageParams solidParams;
    Image* solid = R_FindImageFile("gfx/solid", solidParams);
    ASSERT_NE(solid, nullptr);
    EXPECT_EQ(solid->internalFormat, static_cast<GLenum>(GL_RGB8));
    // GL returns an alpha of 1 for a format without an alpha channel, so a GL_RGB8 texture read as
    // RGBA still equals the opaque source, alpha bytes included.
    EXPECT_EQ(ReadBack(solid), opaque);

    ImageParams dxtParams;
    Image* dxt = R_FindImageFile("gfx/dxt", dxtParams);
    ASSERT_NE(dxt, nullptr);
    EXPECT_EQ(dxt->internalFormat, static_cast<GLenum>(GL_COMPRESSED_RGB_S3TC_DXT1_EXT));
    EXPECT_EQ(dxt->uploadWidth, 256);
    GLint compressedSize = 0;
    glBindTexture(GL_TEXTURE_2D, dxt->texnum);
    // Level 8 is 256 >> 8 = 1 texel wide. DXT1 stores whole 4x4 blocks of 8 bytes, so even a
    // single texel takes 8 bytes, which shows that the last level of the file was uploaded too.
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 8, GL_TEXTURE_COMPRESSED_IMAGE_SIZE, &compressedSize);
    EXPECT_EQ(compressedSize, 8);
    glBindTexture(GL_TEXTURE_2D, 0);

    // Found again by name in any case, with a warning when the parameters differ.
    TestSupport::CapturedLog log;
    // The alpha image was loaded with IF_NOPICMIP and the default wrap. These parameters lack the
    // flag and clamp both axes, so both differences must be reported while the same image is
    // returned.
    ImageParams other;
    other.wrapType = {WT_CLAMP, WT_CLAMP};
    EXPECT_EQ(R_FindImageFile("GFX/ALPHA", other), alpha);
    EXPECT_TRUE(log.Contains("reused image 'GFX/ALPHA' with mixed allowPicmip parm for shader"));
    EXPECT_TRUE(log.Contains("reused image 'GFX/ALPHA' with mixed glWrapType parm for shader"));
    log.Clear();
    // The same clamping parameters draw no warning for the built-in _white. The log was cleared
    // first, so the two warnings above cannot disturb this check.
    EXPECT_NE(R_FindImageFile("_white", other), nullptr);
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_EQ(R_FindImageFile("gfx/missing", other), nullptr);
}

// Every level of a mipmapped image equals the level the driver's own mipmap generation makes from the
// same texels, whichever side makes it.
TEST_F(GLImages, MipmapLevelsMatchTheDriversGeneration) {
    struct Case {
        int width, height;
        bool opaque;
    };
    // The sizes cover an axis that reaches 1 long before the other, an axis of 1 from the start,
    // and odd sizes that do not halve evenly, such as 7x5 to 3x2 to 1x1.
    for (const Case& c : std::vector<Case>{{64, 64, false}, {128, 32, true}, {1, 16, false}, {32, 2, true}, {24, 12, false}, {256, 204, true}, {7, 5, false}, {25, 3, false}}) {
        SCOPED_TRACE(Str::Sprintf("%dx%d", c.width, c.height));
        // Noise, so that every rounding case of the filter shows.
        std::vector<byte> texels(static_cast<size_t>(c.width) * c.height * 4);
        // The fixed seed, set anew for each size, gives the same noise on every run. The unsigned
        // product wraps at 32 bits and the top byte is used: the first step gives 87628868, whose
        // top byte is 5.
        uint32_t seed = 12345;
        for (size_t i = 0; i < texels.size(); i++) {
            seed = seed * 1664525u + 1013904223u;
            texels[i] = (c.opaque && i % 4 == 3) ? 255 : static_cast<byte>(seed >> 24);
        }
        const byte* pic[1] = {texels.data()};
        ImageParams params;
        params.bits = IF_NOPICMIP;
        params.filterType = FT_DEFAULT;
        Image* image = R_CreateImage(Str::Sprintf("_mips%dx%d", c.width, c.height).c_str(), pic, c.width, c.height, 1, params);
        ASSERT_NE(image, nullptr);
        ASSERT_TRUE(image->mipmapped);

        GLuint reference = 0;
        glGenTextures(1, &reference);
        glBindTexture(GL_TEXTURE_2D, reference);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        // The reference takes the internal format that the renderer chose, so both chains are
        // rounded to the same precision. Level 0 has to be in place before glGenerateMipmap
        // derives the others from it.
        glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(image->internalFormat), c.width, c.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     texels.data());
        glGenerateMipmap(GL_TEXTURE_2D);
        // The loop ends when both axes have shifted to 0. For 128x32 that is after level 7, and
        // from level 6 on the height is 32 >> 6 = 0, which is raised to 1.
        for (int level = 0; (c.width >> level) > 0 || (c.height >> level) > 0; level++) {
            SCOPED_TRACE(level);
            const int w = std::max(c.width >> level, 1), h = std::max(c.height >> level, 1);
            std::vector<byte> expected(static_cast<size_t>(w) * h * 4);
            glBindTexture(GL_TEXTURE_2D, reference);
            glPixelStorei(GL_PACK_ALIGNMENT, 1);
            glGetTexImage(GL_TEXTURE_2D, level, GL_RGBA, GL_UNSIGNED_BYTE, expected.data());
            EXPECT_EQ(ReadBack(image, 0, level), expected);
        }
        glDeleteTextures(1, &reference);
    }
}

TEST_F(GLImages, BuiltinsAndTheImageList) {
    const Image* def = builtinImages.defaultImage;
    ASSERT_NE(def, nullptr);
    std::vector<byte> texels = ReadBack(def);
    EXPECT_EQ(texels[0], 255);
    // The default image is 128x128 with four bytes per texel, so this is texel (64, 64) at byte
    // 33024. The corner is bright and the middle dark, with an alpha of 32 as well.
    EXPECT_EQ(texels[(64 * 128 + 64) * 4], 32);
    EXPECT_EQ(texels[(64 * 128 + 64) * 4 + 3], 32);
    EXPECT_EQ(ReadBack(builtinImages.blackImage)[3], 0);
    EXPECT_EQ(ReadBack(builtinImages.blackCubeImage, GL_TEXTURE_CUBE_MAP_POSITIVE_X)[3], 255);
    EXPECT_EQ(builtinImages.currentDepthImage->internalFormat, static_cast<GLenum>(GL_DEPTH24_STENCIL8));
    EXPECT_EQ(builtinImages.contrastRenderFBOImage, nullptr);

    TestSupport::CapturedLog log;
    Cmd_AddCommand("listImages", R_ListImages_f);
    Cmd::ExecuteCommand("listImages");
    std::vector<std::string> lines = log.Take();
    // The checks below index fixed lines and count back from the end, so a short listing has to
    // stop the test here.
    ASSERT_GT(lines.size(), 8u);
    EXPECT_EQ(lines[1], "num   width height layers mm  type format   wrap.t   wrap.s   name");
    EXPECT_EQ(lines[3], "0       128    128      1 yes 2D   RGBA8    t.rept   s.rept   _default");
    EXPECT_EQ(lines.back(), lines[0]);
    EXPECT_EQ(lines[lines.size() - 2], Str::Sprintf("%d total images", static_cast<int>(images.size())));
}

} // namespace
