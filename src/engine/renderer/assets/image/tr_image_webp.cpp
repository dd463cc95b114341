// The WebP reader (libwebp).
#include "renderer/assets/image/tr_image_local.h"

#include <webp/decode.h>

#include "framework/Log.h"

// Decodes a WebP file into an RGBA block that the caller owns. The size is taken from the file's
// header and checked before the block is allocated, and the decoder is told the block's size and
// stride. The outputs are written only after decoding succeeds, so a failure leaves them
// unchanged.
void LoadWEBP(const char* name, byte** pic, int* width, int* height, int*, int*, ImageParams&, byte) {
    std::optional<std::string> file = ImageFile::Read(name);
    if (!file) return;
    const auto* data = reinterpret_cast<const uint8_t*>(file->data());

    int webpWidth = 0, webpHeight = 0;
    if (!WebPGetInfo(data, file->size(), &webpWidth, &webpHeight) || !ImageFile::SizeFits(webpWidth, webpHeight)) {
        Log::Warn("WebP image '%s' has an invalid format", name);
        return;
    }
    const size_t stride = static_cast<size_t>(webpWidth) * 4;
    const size_t size = stride * webpHeight;
    byte* block = ImageFile::AllocPixels(size);
    if (!WebPDecodeRGBAInto(data, file->size(), block, size, static_cast<int>(stride))) {
        Log::Warn("WebP image '%s' has bad header or data", name);
        // The caller has not been given the block yet, so it is released here.
        std::free(block);
        return;
    }
    *width = webpWidth;
    *height = webpHeight;
    pic[0] = block;
}
