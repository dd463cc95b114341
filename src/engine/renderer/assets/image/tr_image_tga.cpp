// The TGA reader: uncompressed and run-length RGB, uncompressed grey.
#include "renderer/assets/image/tr_image_local.h"

#include <cstring>
#include <memory>

#include "framework/Errors.h"

namespace {

// Turns a TGA file in memory into an RGBA block with the top row first. LoadTGA checks the header
// and the file length before it allocates, then sends raw pixels through CopyPixels and run-length
// data through DecodeRuns. Both place pixels with a RowWriter that starts at the bottom row and
// climbs, and a file stored top row first is flipped at the end. The outputs are written only
// after everything has succeeded.
constexpr size_t TGA_HEADER_SIZE = 18;

// pos must stay at or below size, or the subtraction in Has wraps to a huge value.
struct Cursor {
    const byte* data;
    size_t size;
    size_t pos;
    bool Has(size_t count) const { return size - pos >= count; }
};

// Pixels from the file into RGBA; the caller has checked that they are there.
inline void CopyPixels(const byte* p, size_t count, int pixelSize, byte alphaByte, byte* out) {
    // Colour is stored blue first, so red and blue swap places. Only 32-bit pixels bring their own
    // alpha.
    switch (pixelSize) {
    case 8:
        for (size_t i = 0; i < count; i++, p += 1, out += 4) out[0] = out[1] = out[2] = p[0], out[3] = alphaByte;
        break;
    case 24:
        for (size_t i = 0; i < count; i++, p += 3, out += 4) out[0] = p[2], out[1] = p[1], out[2] = p[0], out[3] = alphaByte;
        break;
    default:
        for (size_t i = 0; i < count; i++, p += 4, out += 4) out[0] = p[2], out[1] = p[1], out[2] = p[0], out[3] = p[3];
        break;
    }
}

// Where the next pixel goes: rows from the bottom of the block upwards.
struct RowWriter {
    byte* block;
    size_t rowBytes;
    size_t columns;
    size_t row;
    size_t column;
    size_t Room() const { return columns - column; }
    byte* Here() const { return block + row * rowBytes + column * 4; }
    // count must not exceed Room(), because only an exact hit on the row end wraps. After the last
    // pixel of row 0 the column stays at the end and Room() is 0.
    void Advance(size_t count) {
        column += count;
        if (column == columns && row > 0) {
            column = 0;
            row--;
        }
    }
};

// Run-length packets into the block; false when the file ends first. The pixel size is a template
// argument so that the per-packet work stays small.
template <int PixelSize>
bool DecodeRuns(const byte* p, const byte* fileEnd, size_t texels, byte alphaByte, RowWriter& out) {
    constexpr size_t bytesPerPixel = PixelSize / 8;
    size_t left = texels;
    // dest and room run ahead of the writer, which is moved only when a row is full.
    byte* dest = out.Here();
    size_t room = out.Room();
    while (left > 0) {
        if (p == fileEnd) return false;
        const byte packet = *p++;
        // A packet never writes past the last pixel, whatever its count says.
        size_t count = std::min<size_t>((packet & 0x7F) + 1, left);
        // Taken off at once, so left counts the pixels after this packet and left + count is all
        // that remains.
        left -= count;
        // The high bit marks a run and the low seven bits hold the count less one: 0x83 repeats
        // one pixel 4 times, 0x03 is followed by 4 separate pixels.
        const bool run = packet & 0x80;
        // A run stores one pixel and a raw packet stores count of them; this check covers all
        // reads for the packet.
        if (static_cast<size_t>(fileEnd - p) < (run ? 1 : count) * bytesPerPixel) return false;
        uint32_t value = 0;
        if (run) {
            byte pixel[4];
            CopyPixels(p, 1, PixelSize, alphaByte, pixel);
            std::memcpy(&value, pixel, 4);
            p += bytesPerPixel;
        }
        while (count > 0) {
            // A packet may cross row ends: with 10 pixels of room and a count of 30, 10 go here
            // and the rest into the rows above.
            const size_t span = std::min(count, room);
            if (run) {
                for (size_t i = 0; i < span; i++) std::memcpy(dest + 4 * i, &value, 4);
            } else {
                CopyPixels(p, span, PixelSize, alphaByte, dest);
                p += span * bytesPerPixel;
            }
            count -= span;
            room -= span;
            dest += 4 * span;
            // The writer moves up only when pixels remain, so it never has to leave row 0. Its
            // column is still 0 here, so advancing by a full row wraps exactly.
            if (room == 0 && left + count > 0) {
                out.Advance(out.columns);
                dest = out.Here();
                room = out.Room();
            }
        }
    }
    return true;
}

} // namespace

void LoadTGA(const char* name, byte** pic, int* width, int* height, int*, int*, ImageParams&, byte alphaByte) {
    std::optional<std::string> file = ImageFile::Read(name);
    if (!file) return;
    const byte* data = reinterpret_cast<const byte*>(file->data());
    // The fixed header offsets below are read without further checks, so this comes first.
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
    // The product is taken in 64 bits, as two 16-bit sides times 4 can overflow 32 bits.
    if (columns == 0 || rows == 0 || static_cast<uint64_t>(columns) * rows * 4 > 0x7FFFFFFF) {
        Sys::Drop("TGA image '%s' has an invalid image size", name);
    }
    // This matters for grey images, whose depth has not been checked yet; they may have 8, 24 or
    // 32 bits.
    if (pixelSize != 8 && pixelSize != 24 && pixelSize != 32) Sys::Drop("TGA image '%s' has illegal pixel_size (%d)", name, pixelSize);
    if (imageType == 10 && pixelSize == 8) Sys::Drop("TGA image '%s' has illegal pixel_size (%d)", name, pixelSize);

    Cursor in{data, file->size(), TGA_HEADER_SIZE};
    if (!in.Has(idLength)) Sys::Drop("TGA image '%s' is truncated", name);
    in.pos += idLength;

    const size_t bytesPerPixel = pixelSize / 8;
    const size_t texels = static_cast<size_t>(columns) * rows;
    const size_t rowBytes = static_cast<size_t>(columns) * 4;
    // Length is checked before the block is allocated, so a short file claiming a huge size costs
    // no memory.
    if (imageType != 10 && !in.Has(texels * bytesPerPixel)) Sys::Drop("TGA image '%s' is truncated", name);
    // Even all-run data need one packet of 128 pixels at most per header byte and pixel.
    if (imageType == 10 && !in.Has((texels + 127) / 128 * (1 + bytesPerPixel))) Sys::Drop("TGA image '%s' is truncated", name);

    // Frees the block if an exception leaves the function; the caller gets it only at the final
    // release.
    std::unique_ptr<byte, decltype(&std::free)> block(ImageFile::AllocPixels(texels * 4), &std::free);
    // The file's first row is the bottom row of the block; rows are filled upwards, a span at a time.
    RowWriter out{block.get(), rowBytes, static_cast<size_t>(columns), static_cast<size_t>(rows - 1), 0};

    if (imageType != 10) {
        // Each span is a whole row, since the writer starts at column 0 and texels is a multiple
        // of the row length.
        for (size_t left = texels; left > 0;) {
            size_t span = std::min(left, out.Room());
            CopyPixels(data + in.pos, span, pixelSize, alphaByte, out.Here());
            in.pos += span * bytesPerPixel;
            out.Advance(span);
            left -= span;
        }
    } else {
        const byte* p = data + in.pos;
        const byte* const fileEnd = data + file->size();
        bool complete = pixelSize == 24 ? DecodeRuns<24>(p, fileEnd, texels, alphaByte, out) : DecodeRuns<32>(p, fileEnd, texels, alphaByte, out);
        if (!complete) Sys::Drop("TGA image '%s' is truncated", name);
    }

    // This bit means the file starts with the top row, so the block is upside down by now. Rows
    // are swapped in pairs; of 5 rows, the middle one stays put.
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
    pic[0] = block.release();
}
