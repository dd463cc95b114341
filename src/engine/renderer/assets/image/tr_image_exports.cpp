// The two renderer exports that reach images through shaders: the size of a shader's base image, and a
// texture the caller generates in memory.
#include "renderer/assets/Assets.h"
#include "renderer/assets/image/tr_image.h"
#include "renderer/assets/shade/tr_shader.h"

#include <string>

#include "framework/Log.h"

namespace {

constexpr const char MISSING_BASE_IMAGE[] = "%sRE_GetTextureSize: shader %s is missing base image";
constexpr const char EMPTY_GENERATED_TEXTURE[] = "RE_GenerateTexture: image size %dx%d is 0";
constexpr const char YELLOW[] = "^3";

int generatedTextures = 0;

} // namespace

void RE_GetTextureSize(int handle, int* width, int* height) {
    shader_t* found = R_GetShaderByHandle(handle);
    if (!found) return;
    const Image* image = found->stages != found->stagesEnd ? found->stages[0].bundle[0].image[0] : nullptr;
    if (!image) {
        Log::Debug(MISSING_BASE_IMAGE, YELLOW, found->name);
        return;
    }
    if (width) *width = image->width;
    if (height) *height = image->height;
}

int RE_GenerateTexture(const unsigned char* pixels, int width, int height) {
    // Sizes come from the caller: a negative one is refused like an empty one.
    if (width <= 0 || height <= 0) {
        Log::Warn(EMPTY_GENERATED_TEXTURE, width, height);
        return 0;
    }
    const std::string name = "rocket" + std::to_string(generatedTextures++);
    R_SyncRenderThread();
    ImageParams params;
    params.bits = IF_NOPICMIP;
    params.filterType = FT_LINEAR;
    params.wrapType = {WT_CLAMP, WT_CLAMP};
    const byte* levels[] = {pixels};
    Image* image = R_CreateImage(name.c_str(), levels, width, height, 1, params);
    if (!image) return 0;
    return R_RegisterImageShader(name.c_str(), image);
}
