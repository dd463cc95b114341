// The built-in images: constant and procedural textures, the frame's render targets, shadow maps,
// the two constant cube maps and the colour-grading volume.
#include "renderer/assets/Assets.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "framework/CvarSystem.h"

namespace {

// Builds the images the renderer needs before any file is loaded. R_CreateBuiltinImages runs four
// steps, which compute texels or ask for storage without contents, create each image through the
// shared creators and keep the pointer in builtinImages. Params packs the request, with one wrap
// mode for both directions. The texel buffers are local, so an upload must be done with them when
// the creator returns. Fields of a feature that is off are not written and keep the null that
// R_InitImages gave them.
ImageParams Params(uint32_t bits, int filter, int wrap) {
    ImageParams params;
    params.bits = bits;
    params.filterType = filter;
    params.wrapType = {wrap, wrap};
    return params;
}

// Fills size × size RGBA texels with one colour and uploads them as a single level: size 8 makes
// 64 texels, or 256 bytes.
Image* Solid(const char* name, int size, byte r, byte g, byte b, byte a, const ImageParams& params) {
    std::vector<byte> texels(static_cast<size_t>(size) * size * 4);
    for (size_t i = 0; i < texels.size(); i += 4) texels[i] = r, texels[i + 1] = g, texels[i + 2] = b, texels[i + 3] = a;
    const byte* pic[1] = {texels.data()};
    return R_CreateImage(name, pic, size, size, 1, params);
}

// The null pixel array asks for an image without initial contents, to be drawn into later.
Image* Target(const char* name, int width, int height, const ImageParams& params) {
    return R_CreateImage(name, nullptr, width, height, 1, params);
}

void CreateConstantImages() {
    BuiltinImages& b = builtinImages;
    {
        // Grey with a white frame, so that a missing texture is easy to spot.
        const int size = 128;
        // The fill value goes to all four channels, so the inside has alpha 32 as well and only
        // the frame is opaque.
        std::vector<byte> texels(size * size * 4, 32);
        for (int i = 0; i < size; i++) {
            // Each i writes one texel on all four sides: rows 0 and 127, then columns 0 and 127.
            // The corners are simply written twice.
            for (int edge : {0, size - 1}) {
                std::memset(&texels[(edge * size + i) * 4], 255, 4);
                std::memset(&texels[(i * size + edge) * 4], 255, 4);
            }
        }
        const byte* pic[1] = {texels.data()};
        b.defaultImage = R_CreateImage("_default", pic, size, size, 1, Params(IF_NOPICMIP, FT_DEFAULT, WT_REPEAT));
    }
    const ImageParams plain = Params(IF_NOPICMIP, FT_LINEAR, WT_REPEAT);
    b.whiteImage = Solid("_white", 8, 255, 255, 255, 255, plain);
    // Alpha is 0 here, unlike in the other plain colours, so every byte of this image is zero.
    b.blackImage = Solid("_black", 8, 0, 0, 0, 0, plain);
    b.redImage = Solid("_red", 8, 255, 0, 0, 255, plain);
    b.greenImage = Solid("_green", 8, 0, 255, 0, 255, plain);
    b.blueImage = Solid("_blue", 8, 0, 0, 255, 255, plain);
    // The colour encodes a normal pointing straight out of the surface: 128 is about zero for x
    // and y, and 255 is one for z.
    b.flatImage = Solid("_flat", 8, 128, 128, 255, 255, Params(IF_NOPICMIP | IF_NORMALMAP, FT_LINEAR, WT_REPEAT));
    const ImageParams cinematic = Params(IF_NOPICMIP, FT_LINEAR, WT_CLAMP);
    // All 32 share one name, so a lookup by name finds only the last one made. Use the array to
    // reach a particular image.
    for (Image*& image : b.cinematicImage) image = Solid("_cinematic", 1, 128, 128, 255, 255, cinematic);

    {
        const int size = 128;
        std::vector<byte> texels(size * size * 4);
        for (int x = 0; x < size; x++) {
            // Distance from the middle of the row, near 0 at the centre and near 1 at both ends: x
            // = 63 gives 0.0078125 and x = 0 gives 0.9921875.
            float d = std::fabs((float(x) + 0.5f) / 64.0f - 1.0f);
            // With e = d - 0.0078125 this equals 255 × (1 - e)², a quadratic falloff. x = 63 gives
            // 255, x = 32 gives 0.515625² × 255 = 67.8, stored as 67, and x = 0 gives 0.
            float v = 255.0f * ((d - 2.0078125f) * (d - 0.0078125f) + 1.0f);
            byte value = static_cast<byte>(std::clamp(static_cast<int>(v), 0, 255));
            // The value depends on x alone, so it fills the whole column, in all four channels.
            for (int y = 0; y < size; y++) std::memset(&texels[(y * size + x) * 4], value, 4);
        }
        const byte* pic[1] = {texels.data()};
        b.quadraticImage = R_CreateImage("_quadratic", pic, size, size, 1, cinematic);
    }
    {
        const int size = 128;
        std::vector<byte> texels(size * size * 4);
        for (size_t i = 0; i < texels.size(); i += 4) {
            // The mask keeps r within 0 to 1 whatever the range of rand(). The sequence is not
            // seeded here, so the contents depend on earlier calls.
            float r = static_cast<float>(rand() & 0x7FFF) / 32767.0f;
            // One random number sets both the angle around z and the height along it. The height
            // is never negative, so the vectors cover only the upper half.
            float v[3] = {std::cos(2.0f * static_cast<float>(M_PI) * r), std::sin(2.0f * static_cast<float>(M_PI) * r), r};
            float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
            // Maps -1..1 to 1..255, which always fits a byte. r = 0 gives the vector (1, 0, 0),
            // stored as 255, 128, 128.
            for (int c = 0; c < 3; c++) texels[i + c] = static_cast<byte>(std::trunc(v[c] / length * 127.0f + 128.0f));
            texels[i + 3] = 255;
        }
        const byte* pic[1] = {texels.data()};
        b.randomNormalsImage = R_CreateImage("_randomNormals", pic, size, size, 1, Params(IF_NOPICMIP, FT_DEFAULT, WT_REPEAT));
    }
    {
        const int width = 256, height = 32;
        std::vector<byte> texels(width * height * 4, 255);
        for (int y = 0; y < height; y++) {
            for (int x = 0; x < width; x++) {
                // Sampled at texel centres. The first row has t = 0.5/32, below the limit tested
                // next, so it stays without fog.
                float s = (float(x) + 0.5f) / 256.0f, t = (float(y) + 0.5f) / 32.0f;
                byte alpha = 0;
                if (t >= 1.0f / 32 && s >= 1.0f / 512) {
                    // Column 0 has s = 1/512 exactly, so this makes its fog zero in every row.
                    s -= 1.0f / 512;
                    // Scales the fog with the row: at y = 16 the factor is 15.5/32 × 16/15, about
                    // 0.52. The last row, t = 31.5/32, skips this and takes s in full.
                    if (t < 31.0f / 32) s = s * (t - 1.0f / 32) * 16.0f / 15.0f;
                    // Fog saturates after an eighth of the range: in the last row x = 32 gives s =
                    // 32/256 = 0.125, times 8 is 1, so alpha is 255 from there on.
                    s = std::min(8.0f * s, 1.0f);
                    // The fog table is a linear ramp.
                    float fog = static_cast<float>(static_cast<int>(s * 255)) / 255.0f;
                    alpha = static_cast<byte>(255.0f * fog);
                }
                texels[(y * width + x) * 4 + 3] = alpha;
            }
        }
        const byte* pic[1] = {texels.data()};
        b.fogImage = R_CreateImage("_fog", pic, width, height, 1, Params(IF_NOPICMIP, FT_DEFAULT, WT_CLAMP));
    }
    b.noFalloffImage = Solid("_noFalloff", 8, 255, 255, 255, 255, Params(IF_NOPICMIP, FT_DEFAULT, WT_EDGE_CLAMP));
}

// Sizes follow glConfig's video size, which must be set beforehand. The optional targets depend on
// glConfig2 and cvars.
void CreateRenderTargets() {
    BuiltinImages& b = builtinImages;
    const int width = glConfig.vidWidth, height = glConfig.vidHeight;
    const ImageParams clampDefault = Params(IF_NOPICMIP, FT_DEFAULT, WT_CLAMP);
    if (glConfig2.bloom) {
        // A quarter of the screen per side, rounded down: 1366×768 gives 341×192.
        const int w = static_cast<int>(0.25f * float(width)), h = static_cast<int>(0.25f * float(height));
        b.contrastRenderFBOImage = Target("_contrastRenderFBO", w, h, clampDefault);
        for (int i = 0; i < 2; i++) b.bloomRenderFBOImage[i] = Target(Str::Sprintf("_bloomRenderFBO%d", i).c_str(), w, h, clampDefault);
    }

    uint32_t renderBits = IF_NOPICMIP;
    if (r_highPrecisionRendering.Get()) {
        // The main targets are blended into, so the 16-bit format is used only where the driver
        // can blend it. Otherwise they keep the default format.
        if (glConfig2.textureRGBA16BlendAvailable != 0) renderBits |= IF_RGBA16;
        else Log::Warn("High-precision current render disabled because RGBA16 framebuffer blending is not available");
    }
    b.currentRenderImage[0] = Target("_currentRender[0]", width, height, Params(renderBits, FT_NEAREST, WT_CLAMP));
    // The second main target and the portal target serve only some views (post-process passes that
    // alternate the main targets, liquids and portals): their storage waits until one needs it.
    ImageParams onBind = Params(renderBits, FT_NEAREST, WT_CLAMP);
    onBind.storageOnBind = true;
    b.currentRenderImage[1] = Target("_currentRender[1]", width, height, onBind);
    b.currentDepthImage = Target("_currentDepth", width, height, Params(IF_NOPICMIP | IF_PACKED_DEPTH24_STENCIL8, FT_NEAREST, WT_CLAMP));

    if (glConfig2.materialSystemAvailable) {
        int levels = 0;
        // Counts the levels down to 1×1 from the larger side: 1920 halves through 960, 480 and so
        // on to 1, which makes 11 levels.
        for (int side = std::max(width, height); side > 0; side >>= 1) levels++;
        b.depthImageLevels = levels;
        b.depthImage = Target("_depthImage", width, height, Params(IF_ONECOMP32F, FT_NEAREST, WT_CLAMP));
        // Target asks for a single level, so the full chain is requested separately.
        imageUpload->FloatLevels(b.depthImage, width, height, levels);
    }

    if (glConfig2.realtimeLighting && r_realtimeLightingRenderer.Get() == 1) {
        const uint32_t tileBits = IF_NOPICMIP | (r_highPrecisionRendering.Get() ? IF_RGBA32F : IF_RGBA16F);
        // Rounds up, so that partial tiles at the right and lower edges are covered: 1920×1080
        // gives 480×270 tiles of 4 pixels and 120×68 tiles of 16.
        const int w1 = (width + 3) >> 2, h1 = (height + 3) >> 2, w2 = (width + 15) >> 4, h2 = (height + 15) >> 4;
        b.depthtile1RenderImage = Target("_depthtile1Render", w1, h1, Params(tileBits, FT_NEAREST, WT_ONE_CLAMP));
        b.depthtile2RenderImage = Target("_depthtile2Render", w2, h2, Params(tileBits, FT_NEAREST, WT_CLAMP));
        b.lighttileRenderImage = R_Create3DImage("_lighttileRender", nullptr, w2, h2, 4, Params(IF_NOPICMIP | IF_RGBA32UI, FT_NEAREST, WT_CLAMP));
    }
    // Does not take renderBits, so the portal target keeps the default format even with
    // high-precision rendering.
    ImageParams portal = Params(IF_NOPICMIP, FT_NEAREST, WT_CLAMP);
    portal.storageOnBind = true;
    b.portalRenderImage = Target("_portalRender", width, height, portal);
}

// The shadowing mode picks the texel format and how many maps each list gets. The resolutions in
// assetGlobals must be set before this runs.
void CreateShadowMaps() {
    BuiltinImages& b = builtinImages;
    if (!glConfig2.shadowMapping) return;
    uint32_t bits;
    int perList;
    const bool softPP = r_softShadowsPP->intValue;
    switch (glConfig2.shadowingMode) {
    case 2: bits = IF_NOPICMIP | IF_ONECOMP16F; perList = 5; break;
    case 3: bits = IF_NOPICMIP | IF_ONECOMP32F; perList = 5; break;
    case 4: bits = IF_NOPICMIP | IF_TWOCOMP16F; perList = 10; break;
    case 5: bits = IF_NOPICMIP | IF_TWOCOMP32F; perList = 10; break;
    // With the post-process cvar set one component is stored, otherwise four.
    case 6: bits = IF_NOPICMIP | (r_evsmPostProcess->intValue ? IF_ONECOMP32F : IF_RGBA32F); perList = 10; break;
    // Modes outside 2 to 6 create no shadow maps, even with shadow mapping on.
    default: return;
    }
    // The second five maps exist only for soft shadows by post-processing, and only in modes 4 to
    // 6.
    const int count = softPP ? perList : 5;
    const int filter = r_shadowMapLinearFilter->intValue ? FT_LINEAR : FT_NEAREST;
    const int* sizes = assetGlobals.shadowMapResolutions;
    const int* sunSizes = assetGlobals.sunShadowMapResolutions;
    for (int i = 0; i < count; i++) {
        const ImageParams params = Params(bits, filter, WT_ONE_CLAMP);
        // There are five resolutions, so the second five maps repeat the sizes of the first: map 7
        // is as large as map 2.
        b.shadowMapFBOImage[i] = Target(Str::Sprintf("_shadowMapFBO%d", i).c_str(), sizes[i % 5], sizes[i % 5], params);
        b.shadowClipMapFBOImage[i] = Target(Str::Sprintf("_shadowClipMapFBO%d", i).c_str(), sizes[i % 5], sizes[i % 5], params);
    }
    for (int i = 0; i < count; i++) {
        const ImageParams params = Params(bits, filter, WT_ONE_CLAMP);
        b.sunShadowMapFBOImage[i] = Target(Str::Sprintf("_sunShadowMapFBO%d", i).c_str(), sunSizes[i % 5], sunSizes[i % 5], params);
        b.sunShadowClipMapFBOImage[i] = Target(Str::Sprintf("_sunShadowClipMapFBO%d", i).c_str(), sunSizes[i % 5], sunSizes[i % 5], params);
    }
    // Cube shadows have no second set, so there are five of each whatever the count above.
    for (int i = 0; i < 5; i++) {
        const ImageParams params = Params(bits, filter, WT_EDGE_CLAMP);
        // Unlike the 2D targets, which pass a null array, these pass an array of six null faces.
        const byte* none[6] = {};
        b.shadowCubeFBOImage[i] = R_CreateCubeImage(Str::Sprintf("_shadowCubeFBO%d", i).c_str(), none, sizes[i], sizes[i], params);
        b.shadowClipCubeFBOImage[i] = R_CreateCubeImage(Str::Sprintf("_shadowClipCubeFBO%d", i).c_str(), none, sizes[i], sizes[i], params);
    }
}

void CreateCubeMapsAndColorGrade() {
    BuiltinImages& b = builtinImages;
    const ImageParams params = Params(IF_NOPICMIP, FT_LINEAR, WT_EDGE_CLAMP);
    const int size = 32;
    std::vector<byte> black(size * size * 4, 0);
    // Makes the black faces opaque; the fill above left alpha at 0.
    for (size_t i = 3; i < black.size(); i += 4) black[i] = 255;
    // All six entries share one buffer, which works because the creator only reads the faces.
    const byte* blackFaces[6] = {black.data(), black.data(), black.data(), black.data(), black.data(), black.data()};
    b.blackCubeImage = R_CreateCubeImage("_blackCube", blackFaces, size, size, params);
    std::vector<byte> white(size * size * 4 * 6, 255);
    const byte* whiteFaces[6];
    // Each face starts 32 × 32 × 4 = 4096 bytes after the one before it, so the last begins at
    // 20480.
    for (int i = 0; i < 6; i++) whiteFaces[i] = white.data() + i * size * size * 4;
    b.whiteCubeImage = R_CreateCubeImage("_whiteCube", whiteFaces, size, size, params);

    if (r_colorGrading.Get()) {
        // Four identity colour cubes of 16 layers, one per colour-grading slot.
        std::vector<byte> texels(16 * 16 * 64 * 4);
        for (int z = 0; z < 64; z++) {
            for (int y = 0; y < 16; y++) {
                for (int x = 0; x < 16; x++) {
                    byte* t = &texels[((z * 16 + y) * 16 + x) * 4];
                    // 17 × 15 = 255, so 16 steps span the full range. x = 3, y = 2, z = 17 stores
                    // 51, 34, 17: the remainder restarts blue at layers 16, 32 and 48.
                    t[0] = static_cast<byte>(17 * x), t[1] = static_cast<byte>(17 * y), t[2] = static_cast<byte>(17 * (z % 16)), t[3] = 255;
                }
            }
        }
        b.colorGradeImage = R_Create3DImage("_colorGrade", texels.data(), 16, 16, 64, Params(IF_NOPICMIP | 0x40000, FT_LINEAR, WT_EDGE_CLAMP));
        // Empties the slots so that none keeps a pointer to an image of an earlier run.
        for (Image*& slot : glState.colorgradeSlots) slot = nullptr;
    }
}

} // namespace

// The constant images come first, so that glGlobals has its default and black images before the
// remaining ones are created.
void R_CreateBuiltinImages() {
    CreateConstantImages();
    glGlobals.defaultImage = builtinImages.defaultImage;
    glGlobals.blackImage = builtinImages.blackImage;
    CreateRenderTargets();
    CreateShadowMaps();
    CreateCubeMapsAndColorGrade();
}
