// The PNG reader (libpng, from memory).
#include "renderer/assets/image/tr_image_local.h"

#include <csetjmp>
#include <cstring>

#include <png.h>

#include "framework/Log.h"

namespace {

// Decodes a PNG held in memory into an RGBA block that the caller owns. LoadPNG creates libpng's
// structures, ReadHeader sets the conversions and yields the size, and ReadRows fills the block
// once the size has been accepted. Both stages pull bytes through ReadFromMemory, which moves the
// one MemoryReader forward. A libpng error jumps to the setjmp of the running stage, so each stage
// sets its own before calling libpng.
struct MemoryReader {
    const byte* data;
    size_t size;
    size_t pos;
};

void ReadFromMemory(png_structp png, png_bytep out, png_size_t length) {
    auto* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
    // pos never passes size, so the subtraction cannot wrap, while pos + length could.
    if (reader->size - reader->pos < length) png_error(png, "read past the end of the file");
    std::memcpy(out, reader->data + reader->pos, length);
    reader->pos += length;
}

[[noreturn]] void OnError(png_structp png, png_const_charp message) {
    Log::Warn("libpng error: %s", message);
    // libpng does not allow an error handler to return.
    png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp message) { Log::Warn("libpng warning: %s", message); }

// Reads the header and sets up the conversion to 8-bit RGBA; false when libpng failed.
// Kept free of objects with destructors: libpng's errors jump out of it.
bool ReadHeader(png_structp png, png_infop info, MemoryReader* reader, byte alphaByte, png_uint_32* width, png_uint_32* height) {
    // A jump target is valid only while the function that set it is running, so ReadRows cannot
    // reuse this one.
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_read_fn(png, reader, ReadFromMemory);
    png_set_sig_bytes(png, 0);
    png_read_info(png, info);
    int bitDepth = 0, colorType = 0;
    png_get_IHDR(png, info, width, height, &bitDepth, &colorType, nullptr, nullptr, nullptr);
    png_set_strip_16(png);
    if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    bool hasTransparency = png_get_valid(png, info, PNG_INFO_tRNS);
    if (hasTransparency) png_set_tRNS_to_alpha(png);
    // Images without any transparency get alphaByte as their fourth byte; the others keep their
    // own alpha.
    if (!(colorType & PNG_COLOR_MASK_ALPHA) && !hasTransparency) png_set_filler(png, alphaByte, PNG_FILLER_AFTER);
    if (bitDepth < 8) png_set_packing(png);
    return true;
}

// Reads the rows into the block; false when libpng failed on the way (rows read so far stay).
// Kept free of objects with destructors: libpng's errors jump out of it.
bool ReadRows(png_structp png, png_infop info, byte* block, png_uint_32 width, png_uint_32 height) {
    if (setjmp(png_jmpbuf(png))) return false;
    // Interlaced images pass over every row several times.
    int passes = png_set_interlace_handling(png);
    // Must follow the transforms and the interlace call, since the row size checked next includes
    // their effect.
    png_read_update_info(png, info);
    // The rows are spaced width * 4 bytes apart in the block; a longer row would run past its end.
    if (png_get_rowbytes(png, info) != static_cast<size_t>(width) * 4) png_error(png, "rows are not 8-bit RGBA");
    for (int pass = 0; pass < passes; pass++) {
        for (png_uint_32 row = 0; row < height; row++) png_read_row(png, block + static_cast<size_t>(row) * width * 4, nullptr);
    }
    png_read_end(png, nullptr);
    return true;
}

} // namespace

void LoadPNG(const char* name, byte** pic, int* width, int* height, int*, int*, ImageParams&, byte alphaByte) {
    std::optional<std::string> file = ImageFile::Read(name);
    if (!file) return;

    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, OnError, OnWarning);
    if (!png) {
        Log::Warn("PNG image '%s' has failed png_create_write_struct() [libpng v.'%s']", name, PNG_LIBPNG_VER_STRING);
        return;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        Log::Warn("PNG image '%s' has failed png_create_info_struct() [libpng v.'%s']", name, PNG_LIBPNG_VER_STRING);
        png_destroy_read_struct(&png, nullptr, nullptr);
        return;
    }

    MemoryReader reader{reinterpret_cast<const byte*>(file->data()), file->size(), 0};
    png_uint_32 pngWidth = 0, pngHeight = 0;
    bool headerRead = ReadHeader(png, info, &reader, alphaByte, &pngWidth, &pngHeight);
    if (!headerRead) {
        Log::Warn("PNG image '%s' has first exception handler called [libpng v.'%s']", name, PNG_LIBPNG_VER_STRING);
        png_destroy_read_struct(&png, &info, nullptr);
        return;
    }
    // Checked before the allocation, because the size comes straight from the file.
    if (!ImageFile::SizeFits(pngWidth, pngHeight)) {
        Log::Warn("PNG image '%s' has an invalid image size (%ux%u)", name, pngWidth, pngHeight);
        png_destroy_read_struct(&png, &info, nullptr);
        return;
    }

    byte* block = ImageFile::AllocPixels(static_cast<size_t>(pngWidth) * pngHeight * 4);
    *width = static_cast<int>(pngWidth);
    *height = static_cast<int>(pngHeight);
    // Set before the rows are read, so a failure in ReadRows still leaves the caller a block, zero
    // wherever nothing was decoded.
    pic[0] = block;
    if (!ReadRows(png, info, block, pngWidth, pngHeight)) {
        Log::Warn("PNG image '%s' has second exception handler called [libpng v.'%s']", name, PNG_LIBPNG_VER_STRING);
    }
    // Frees libpng's structures only; the pixel block stays with the caller.
    png_destroy_read_struct(&png, &info, nullptr);
}
