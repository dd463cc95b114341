// The image creators without a GL context: a recording upload answers them, and the records join the
// image list and name hash as GL images do, so lookups by name and file reads work with no window.
#include <gtest/gtest.h>

#include <string>

#include "ExpectDrop.h"
#include "ImagePaks.h"
#include "framework/Hunk.h"
#include "renderer/gl/Upload.h"
#include "renderer/assets/image/tr_image.h"

namespace {

// An uncompressed 24-bit TGA of width × height grey texels.
std::string Tga(int width, int height) {
    std::string bytes(18, '\0');
    bytes[2] = 2;
    bytes[12] = char(width), bytes[13] = char(width >> 8);
    bytes[14] = char(height), bytes[15] = char(height >> 8);
    bytes[16] = 24;
    bytes.append(size_t(width) * height * 3, char(128));
    return bytes;
}

class ImageRecord : public ::testing::Test {
protected:
    void SetUp() override {
        static const bool started = [] {
            Com_InitHunkMemory();
            return true;
        }();
        (void)started;
        imageUpload = &upload;
    }
    void TearDown() override {
        R_ShutdownImages();
        imageUpload = &glUpload;
    }
    RecordingUpload upload;
};

TEST_F(ImageRecord, EachKindIsRecordedAndFoundByName) {
    ImageParams params;
    params.bits = IF_NOPICMIP;
    params.filterType = FT_LINEAR;
    params.wrapType = {WT_CLAMP, WT_CLAMP};
    Image* flat = R_CreateImage("_record2d", nullptr, 8, 4, 1, params);
    Image* volume = R_Create3DImage("_record3d", nullptr, 4, 4, 3, params);
    Image* cube = R_CreateCubeImage("_recordCube", nullptr, 16, 16, params);

    struct Case {
        Image* image;
        GLenum type;
        int width, height, layers;
    };
    for (const Case& c : {Case{flat, GL_TEXTURE_2D, 8, 4, 1}, Case{volume, GL_TEXTURE_3D, 4, 4, 3},
                          Case{cube, GL_TEXTURE_CUBE_MAP, 16, 16, 6}}) {
        SCOPED_TRACE(c.image->name);
        EXPECT_EQ(c.image->type, c.type);
        EXPECT_EQ(c.image->width, c.width);
        EXPECT_EQ(c.image->height, c.height);
        EXPECT_EQ(c.image->numLayers, c.layers);
        EXPECT_EQ(c.image->bits, uint32_t(IF_NOPICMIP));
        EXPECT_EQ(c.image->filterType, FT_LINEAR);
        EXPECT_EQ(c.image->texnum, 0u); // no GL texture behind the record
        EXPECT_EQ(R_FindMadeImage(c.image->name), c.image);
    }
    EXPECT_EQ(upload.Images().size(), 3u);
    EXPECT_EQ(images.size(), 3u);
}

TEST_F(ImageRecord, AFileIsReadOnceAndItsRecordReused) {
    ImageTest::Paks paks;
    paks.Write(0, "textures/record/wall.tga", Tga(4, 2));
    paks.Load(1);
    ImageParams params;
    Image* image = R_FindImageFile("textures/record/wall", params);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width, 4);
    EXPECT_EQ(image->height, 2);
    EXPECT_FALSE(image->anisotropic);
    EXPECT_EQ(R_FindImageFile("textures/record/wall", params), image);
    EXPECT_EQ(upload.Images().size(), 1u);
    EXPECT_EQ(R_FindImageFile("textures/record/missing", params), nullptr);
}

TEST_F(ImageRecord, ATooLongNameIsADrop) {
    const std::string tooLong(MAX_IMAGE_NAME, 'x');
    EXPECT_DROP(R_CreateImage(tooLong.c_str(), nullptr, 4, 4, 1, ImageParams{}),
                "R_AllocImage: \"" + tooLong + "\" image name is too long");
    EXPECT_TRUE(upload.Images().empty());
}

} // namespace
