// The JPEG reader (libjpeg-turbo, from memory). Library errors jump back here and give no pixels.
#include "renderer/assets/image/tr_image_local.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "framework/Errors.h"
#include "framework/Log.h"
#include "renderer/assets/image/JpegErrors.h"

namespace {

enum class Result { OK, LIBRARY_ERROR, BAD_FORMAT };

// Decodes into a block it allocates; kept free of objects with destructors, since libjpeg's errors jump
// out of it. The block outlives a jump through the volatile pointer.
Result Decode(jpeg_decompress_struct* cinfo, JpegErrorManager* errors, const byte* data, size_t size, byte* volatile* block,
              unsigned* width, unsigned* height, unsigned* components) {
    if (setjmp(errors->jump)) return Result::LIBRARY_ERROR;
    jpeg_create_decompress(cinfo);
    jpeg_mem_src(cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(cinfo, TRUE);
    // CMYK cannot become RGB; it keeps its four components and is refused below.
    if (cinfo->jpeg_color_space != JCS_CMYK && cinfo->jpeg_color_space != JCS_YCCK) cinfo->out_color_space = JCS_RGB;
    jpeg_start_decompress(cinfo);
    *width = cinfo->output_width;
    *height = cinfo->output_height;
    *components = cinfo->output_components;
    uint64_t texels = static_cast<uint64_t>(*width) * *height;
    if (*width == 0 || *height == 0 || texels > ImageFile::MAX_TEXELS || *width > ImageFile::MAX_SIDE ||
        *height > ImageFile::MAX_SIDE || *components != 3) {
        return Result::BAD_FORMAT;
    }
    byte* out = ImageFile::AllocPixels(texels * 4);
    *block = out;
    const size_t rowBytes = static_cast<size_t>(*width) * 3;
    while (cinfo->output_scanline < cinfo->output_height) {
        JSAMPROW row = out + cinfo->output_scanline * rowBytes;
        jpeg_read_scanlines(cinfo, &row, 1);
    }
    // Spread RGB to RGBA from the end, so that no texel is overwritten before it is read.
    for (size_t i = texels; i-- > 0;) {
        out[i * 4 + 3] = 255;
        out[i * 4 + 2] = out[i * 3 + 2];
        out[i * 4 + 1] = out[i * 3 + 1];
        out[i * 4 + 0] = out[i * 3 + 0];
    }
    jpeg_finish_decompress(cinfo);
    return Result::OK;
}

} // namespace

void LoadJPG(const char* name, byte** pic, int* width, int* height, int*, int*, ImageParams&, byte) {
    std::optional<std::string> file = ImageFile::Read(name);
    if (!file) return;

    jpeg_decompress_struct cinfo{};
    JpegErrorManager errors{};
    cinfo.err = JPEG_InitErrors(errors);

    byte* volatile block = nullptr;
    unsigned jpegWidth = 0, jpegHeight = 0, components = 0;
    Result result = Decode(&cinfo, &errors, reinterpret_cast<const byte*>(file->data()), file->size(), &block,
                           &jpegWidth, &jpegHeight, &components);
    jpeg_destroy_decompress(&cinfo);
    if (result == Result::BAD_FORMAT) {
        std::free(block);
        Sys::Drop("JPG image '%s' has an invalid format: %dx%d*4=%d, components: %d", name, jpegWidth, jpegHeight,
                  static_cast<uint32_t>(static_cast<uint64_t>(jpegWidth) * jpegHeight * 4), components);
    }
    if (result == Result::LIBRARY_ERROR) {
        std::free(block);
        Log::Warn("JPG image '%s' could not be decoded: %s", name, errors.message);
        return;
    }
    *width = static_cast<int>(jpegWidth);
    *height = static_cast<int>(jpegHeight);
    pic[0] = block;
}

namespace {

[[noreturn]] void OnErrorExit(j_common_ptr cinfo) {
    auto* manager = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    cinfo->err->format_message(cinfo, manager->message);
    longjmp(manager->jump, 1);
}

void OnOutputMessage(j_common_ptr cinfo) {
    char text[JMSG_LENGTH_MAX];
    cinfo->err->format_message(cinfo, text);
    Log::Notice("%s", text);
}

} // namespace

jpeg_error_mgr* JPEG_InitErrors(JpegErrorManager& manager) {
    jpeg_error_mgr* err = jpeg_std_error(&manager.pub);
    manager.pub.error_exit = OnErrorExit;
    manager.pub.output_message = OnOutputMessage;
    return err;
}
