// Glyph pages: the 512-wide page of a glyph block turned into an RGBA image and its shader.
#include "renderer/assets/font/tr_font.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "framework/Errors.h"
#include "framework/LegacyString.h"
#include "renderer/assets/Assets.h"
#include "renderer/assets/image/tr_image.h"
#include "renderer/assets/shade/tr_shader.h"

namespace {
constexpr const char PAGE_NAME[] = "%s_%i_%i_%i.png";
} // namespace

int R_GlyphPageHeight(int usedHeight) {
    if (usedHeight >= 255) return GLYPH_PAGE_SIZE;
    int height = 256;
    while (height > 2 && height / 2 - 1 > usedHeight) height /= 2;
    return height;
}

void R_CreateGlyphBlockImages(fontInfo_t* font, int blockIndex, int page, int first, int end, const uint8_t* pixels,
                              int usedHeight) {
    if (!font || blockIndex < 0 || blockIndex >= GLYPH_BLOCKS || !pixels) return;
    glyphInfo_t* block = font->glyphBlock[blockIndex];
    if (!block) return;
    first = std::max(first, 0);
    end = std::min(end, GLYPHS_PER_BLOCK);
    R_SyncRenderThread();
    const int height = R_GlyphPageHeight(usedHeight);
    const float factor = static_cast<float>(GLYPH_PAGE_SIZE / height);
    for (int i = first; i < end; ++i) {
        if (block[i].shaderName[0] != GLYPH_PLACED) continue;
        block[i].t *= factor;
        block[i].t2 *= factor;
    }
    const std::size_t count = static_cast<std::size_t>(GLYPH_PAGE_SIZE) * height;
    const int largest = *std::max_element(pixels, pixels + count);
    // White texels whose alpha is the coverage scaled to the page's largest, looked up per byte. The
    // texels are kept for the next page: a fresh buffer costs more in page faults than the filling.
    uint32_t lookup[256];
    for (int value = 0; value < 256; ++value) {
        const uint8_t rgba[4] = {255, 255, 255, largest && value <= largest ? static_cast<uint8_t>(value * 255 / largest) : uint8_t(0)};
        std::memcpy(&lookup[value], rgba, sizeof(rgba));
    }
    static std::vector<uint32_t> texels;
    texels.resize(count);
    for (std::size_t i = 0; i < count; ++i) texels[i] = lookup[pixels[i]];

    char name[MAX_IMAGE_NAME];
    // A cut name could be another font's page.
    if (std::snprintf(name, sizeof(name), PAGE_NAME, font->name, blockIndex, page, font->pointSize) >= static_cast<int>(sizeof(name)))
        Sys::Drop("R_CreateGlyphBlockImages: \"%s\" font name is too long", font->name);
    // A page of an earlier registration of this font and size is drawn by the shader of its name, which
    // outlives the font: the page is filled again rather than left behind for a second image.
    Image* earlier = R_FindMadeImage(name);
    const bool reused = earlier && earlier->type == GL_TEXTURE_2D && earlier->width == GLYPH_PAGE_SIZE &&
                        earlier->internalFormat == GL_RGBA && earlier->bits == IF_NOPICMIP && earlier->filterType == FT_LINEAR;
    Image* image = imageUpload->GlyphPage(name, reused ? earlier : nullptr, texels.data(), GLYPH_PAGE_SIZE, height);
    if (!reused) R_AddImage(image, true);

    const int shaderHandle = R_RegisterImageShader(name, image);
    for (int i = first; i < end; ++i) {
        if (block[i].shaderName[0] != GLYPH_PLACED) continue;
        block[i].glyph = shaderHandle;
        Br_strncpyz(block[i].shaderName, name, sizeof(block[i].shaderName));
    }
}

