// The GL side of image creation: the record and its texture, the size rules and texel steps the upload
// applies, and the upload of every layer and level.
#pragma once

#include <cstddef>
#include <cstdint>

#include "renderer/gl/GL.h"

constexpr int MAX_IMAGE_NAME = 64;

// The filters of mipmapped images (GL_TextureMode sets them).
extern GLenum gl_filter_min, gl_filter_max;

// A drop for an image name longer than 63 characters.
void R_CheckImageName(const char* name);
// A new record (one layer, no levels) with its GL texture; names longer than 63 characters are a drop.
Image* R_AllocImage(const char* name);
// Applies the size rules, chooses the internal format and uploads every layer (and compressed level);
// null pixels allocate storage only.
void R_UploadImage(const char* name, const byte* const* pic, int numLayers, int numMips, Image* image, const ImageParams& params);

// Read-back of the bound texture: a parameter of a level of the target (0 where GL has none), a parameter
// of the target, the row alignment of the texels read, and a level's texels (compressed when type is 0).
GLint R_TextureLevelParameter(GLenum target, int level, GLenum name);
GLint R_TextureParameter(GLenum target, GLenum name);
void R_PackAlignment(int alignment);
void R_ReadTextureLevel(GLenum target, int level, GLenum format, GLenum type, void* texels);

// The screen and GL facts and cvars the size rules read.
struct ImageSizeRules {
    int picMip = 0;
    int imageMaxDimension = 0;
    bool ignoreMaterialMinDimension = false;
    bool ignoreMaterialMaxDimension = false;
    bool replaceMinDimensionWithMax = false;
    int imageFitScreen = 1;
    int vidWidth = 0, vidHeight = 0;
    int maxTextureSize = 0, maxCubeMapTextureSize = 0;
};
struct UploadSize {
    int width, height;     // final upload size
    int skip;              // supplied levels dropped
    int levels;            // levels left to upload
    uint32_t bits;         // the image's bits (IF_FITSCREEN may have become IF_NOPICMIP)
};
// The upload size of an image of that size and bits with that many supplied levels.
UploadSize R_ImageUploadSize(int width, int height, int numMips, uint32_t bits, bool cubeMap,
                             const ImageParams& params, const ImageSizeRules& rules);

// Resizes RGBA pixels (box of four samples; normal-map mode averages vectors).
void R_ResampleTexture(const byte* in, int inWidth, int inHeight, byte* out, int outWidth, int outHeight, bool normalMap);
// The next mipmap level of RGBA pixels, in place when out is in: the 2×2 texels below each texel (one
// texel twice along a side of one) halved across and then down with rounding, as Mesa's filter does.
void R_HalveTexture(const byte* in, int inWidth, int inHeight, byte* out);
// Makes every texel's RGB a unit vector in the signed byte form; alpha is kept.
void R_RenormalizeTexels(byte* texels, size_t count);
// One 16-byte BC5 block as a 16-byte BC3 block (red becomes alpha, green stays green).
void R_TranscodeBC5ToBC3(const byte* in, byte* out);
