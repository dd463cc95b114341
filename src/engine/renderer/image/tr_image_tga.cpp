// The TGA reader: uncompressed and run-length RGB, uncompressed grey.
#include "renderer/image/tr_image_local.h"

#include <cstring>
#include <memory>

#include "framework/Errors.h"

namespace {

constexpr size_t TGA_HEADER_SIZE = 18;

struct Cursor {
    const byte* data;
    size_t size;
    size_t pos;
    // Subtracts instead of adding count to pos, so a huge count cannot wrap round. This relies on
    // pos never passing size.
    bool Has(size_t count) const { return size - pos >= count; }
};

// One pixel from the file into RGBA; the caller has checked that it is there.
inline void ReadPixel(Cursor& in, int pixelSize, byte alphaByte, byte* out) {
    const byte* p = in.data + in.pos;
    // Colour is stored blue first, so file bytes 10, 20, 30 come out as 30, 20, 10. Grey fills
    // three channels, and alphaByte stands in where the pixel has no alpha. The default case means
    // 32 bits, as LoadTGA rejects other sizes.
    switch (pixelSize) {
    case 8:
        out[0] = out[1] = out[2] = p[0];
        out[3] = alphaByte;
        in.pos += 1;
        break;
    case 24:
        out[0] = p[2]; out[1] = p[1]; out[2] = p[0];
        out[3] = alphaByte;
        in.pos += 3;
        break;
    default:
        out[0] = p[2]; out[1] = p[1]; out[2] = p[0]; out[3] = p[3];
        in.pos += 4;
        break;
    }
}

} // namespace

// Decodes into one RGBA block and sets the outputs at the very end. If the file cannot be read
// they stay untouched; a malformed file goes to Sys::Drop.
void LoadTGA(const char* name, byte** pic, int* width, int* height, int*, int*, ImageParams&, byte alphaByte) {
    std::optional<std::string> file = ImageFile::Read(name);
    if (!file) return;
    const byte* data = reinterpret_cast<const byte*>(file->data());
    if (file->size() < TGA_HEADER_SIZE) Sys::Drop("TGA image '%s' is truncated", name);

    int idLength = data[0];
    int colormapType = data[1];
    int imageType = data[2];
    int columns = ImageFile::ReadLE16(data + 12);
    int rows = ImageFile::ReadLE16(data + 14);
    int pixelSize = data[16];
    int attributes = data[17];

    if (imageType != 2 && imageType != 10 && imageType != 3) {
        Sys::Drop("TGA image '%s' has unsupported image type (%d). Only type 2 (uncompressed RGB), 3 (gray), and 10 (compressed RGB) TGA images supported", name, imageType);
    }
    if (colormapType != 0) Sys::Drop("TGA image '%s' has color map and not supported", name);
    if ((imageType == 2 || imageType == 10) && pixelSize != 32 && pixelSize != 24) {
        Sys::Drop("TGA image '%s' has unsupported pixel size (%d). Only 32 or 24 bit images supported (except gray ones)", name, pixelSize);
    }
    // The product is taken in 64 bits because two 16-bit sides can overflow an int. 23170 x 23170
    // needs 2147395600 bytes and passes; 23171 x 23171 needs 2147580964 and is refused.
    if (columns == 0 || rows == 0 || static_cast<uint64_t>(columns) * rows * 4 > 0x7FFFFFFF) {
        Sys::Drop("TGA image '%s' has an invalid image size", name);
    }
    if (pixelSize != 8 && pixelSize != 24 && pixelSize != 32) Sys::Drop("TGA image '%s' has illegal pixel_size (%d)", name, pixelSize);
    if (imageType == 10 && pixelSize == 8) Sys::Drop("TGA image '%s' has illegal pixel_size (%d)", name, pixelSize);

    Cursor in{data, file->size(), TGA_HEADER_SIZE};
    if (!in.Has(idLength)) Sys::Drop("TGA image '%s' is truncated", name);
    in.pos += idLength;

    const size_t bytesPerPixel = pixelSize / 8;
    const size_t texels = static_cast<size_t>(columns) * rows;
    const size_t rowBytes = static_cast<size_t>(columns) * 4;
    // This one check covers the whole uncompressed image, which is why its loop below reads
    // without testing.
    if (imageType != 10 && !in.Has(texels * bytesPerPixel)) Sys::Drop("TGA image '%s' is truncated", name);
    // Even all-run data need one packet of 128 pixels at most per header byte and pixel.
    if (imageType == 10 && !in.Has((texels + 127) / 128 * (1 + bytesPerPixel))) Sys::Drop("TGA image '%s' is truncated", name);

    std::unique_ptr<byte, decltype(&std::free)> block(ImageFile::AllocPixels(texels * 4), &std::free);
    // The file's first row is the bottom row of the block; rows are filled upwards.
    byte* rowStart = block.get() + (rows - 1) * rowBytes;
    byte* out = rowStart;
    byte* rowEnd = rowStart + rowBytes;
    // Hands out the next texel and ignores its argument. It moves up a row only when a further
    // pixel is asked for, so rowStart never steps below the block after the last one. A 2 x 2
    // image gets byte offsets 8, 12, 0, 4, and a packet may run across a row end.
    auto target = [&](size_t) {
        if (out == rowEnd) {
            rowStart -= rowBytes;
            out = rowStart;
            rowEnd = rowStart + rowBytes;
        }
        byte* texel = out;
        out += 4;
        return texel;
    };

    if (imageType != 10) {
        for (size_t n = 0; n < texels; n++) ReadPixel(in, pixelSize, alphaByte, target(n));
    } else {
        size_t n = 0;
        while (n < texels) {
            if (!in.Has(1)) Sys::Drop("TGA image '%s' is truncated", name);
            // The low seven bits hold the count less one and the top bit marks a run: 0x83 repeats
            // one pixel four times, 0x03 is followed by four separate pixels.
            byte packet = data[in.pos++];
            // A packet never writes past the last pixel, whatever its count says.
            size_t count = std::min<size_t>((packet & 0x7F) + 1, texels - n);
            if (packet & 0x80) {
                if (!in.Has(bytesPerPixel)) Sys::Drop("TGA image '%s' is truncated", name);
                byte pixel[4];
                ReadPixel(in, pixelSize, alphaByte, pixel);
                for (size_t i = 0; i < count; i++) std::memcpy(target(n++), pixel, 4);
            } else {
                // The size test before the loop is only a lower bound, so every packet checks its
                // own data too.
                if (!in.Has(count * bytesPerPixel)) Sys::Drop("TGA image '%s' is truncated", name);
                for (size_t i = 0; i < count; i++) ReadPixel(in, pixelSize, alphaByte, target(n++));
            }
        }
    }

    // With this bit set the file starts at the top row, so the upward fill left the image upside
    // down. Rows are swapped in pairs: with 5 rows, 0 and 4, then 1 and 3, while row 2 stays.
    if (attributes & 0x20) {
        std::unique_ptr<byte[]> temp(new byte[rowBytes]);
        for (int row = 0; row < rows / 2; row++) {
            byte* top = block.get() + row * rowBytes;
            byte* bottom = block.get() + (rows - 1 - row) * rowBytes;
            std::memcpy(temp.get(), top, rowBytes);
            std::memcpy(top, bottom, rowBytes);
            std::memcpy(bottom, temp.get(), rowBytes);
        }
    }

    *width = columns;
    *height = rows;
    // Ownership passes to the caller here; without the release the block would be freed on return.
    pic[0] = block.release();
}
