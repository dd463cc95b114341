// The CRN reader: crunch files unpacked into BC1, BC2 (refused at unpacking), BC3, BC4 or BC5 levels.
#include "renderer/assets/image/tr_image_local.h"

#include "framework/Log.h"
#include "renderer/assets/image/CrnFormat.h"

namespace {

// Unpacks a crunch file into block-compressed levels. The file is read whole and its header
// checked, then the size of every level is added up so that one allocation holds them all, and the
// decoder fills that block level by level. ImageBit maps the file's format to the renderer's flag,
// with 0 for a format it cannot take. The results are written only after every level has unpacked,
// so a failure leaves the caller without pixels.
uint32_t ImageBit(int format) {
    switch (format) {
    case Crn::FMT_DXT1: return IF_BC1;
    case Crn::FMT_DXT3: return IF_BC2;
    case Crn::FMT_DXT5: return IF_BC3;
    case Crn::FMT_DXT5A: return IF_BC4;
    case Crn::FMT_DXN_XY: return IF_BC5;
    default: return 0;
    }
}

} // namespace

void LoadCRN(const char* name, byte** pic, int* width, int* height, int* numLayers, int* numMips, ImageParams& params, byte) {
    std::optional<std::string> file = ImageFile::Read(name);
    if (!file) return;
    const auto* data = reinterpret_cast<const uint8_t*>(file->data());
    const size_t size = file->size();

    if (!Crn::Validate(data, size)) {
        Log::Warn("CRN image '%s' has an invalid header", name);
        return;
    }
    std::optional<Crn::Header> header = Crn::ReadHeader(data, size);
    if (!header) {
        Log::Warn("CRN image '%s' has bad texture info", name);
        return;
    }
    const uint32_t bit = ImageBit(header->format);
    if (!bit) {
        Log::Warn("CRN image '%s' has unsupported format '%s'", name, Crn::FormatName(header->format));
        return;
    }

    const int faces = header->faces;
    const int levels = header->levels;
    const int blockBytes = Crn::BytesPerBlock(header->format);
    size_t offsets[MAX_TEXTURE_MIPS * MAX_TEXTURE_LAYERS];
    size_t pitches[MAX_TEXTURE_MIPS];
    size_t total = 0;
    for (int level = 0; level < levels; level++) {
        int w = std::max(1, header->width >> level), h = std::max(1, header->height >> level);
        // Blocks cover 4×4 texels, rounded up. A 20×12 BC1 image has 5×3 blocks of 8 bytes, so
        // pitch 40 and 120 bytes; its next level, 10×6, has 3×2 blocks, so 48 bytes from offset
        // 120.
        size_t blocksX = (w + 3) / 4, blocksY = (h + 3) / 4;
        pitches[level] = blocksX * blockBytes;
        for (int face = 0; face < faces; face++) {
            // Faces of one level lie side by side, in the entry order that ImagePixels prescribes.
            offsets[level * faces + face] = total;
            total += pitches[level] * blocksY;
        }
    }

    byte* block = ImageFile::AllocPixels(total);
    Crn::Decoder decoder;
    if (!decoder.Begin(data, size)) {
        Log::Warn("CRN image '%s' has bad data", name);
        // Nothing points at the block yet, so each failure from here on must free it.
        std::free(block);
        return;
    }
    for (int level = 0; level < levels; level++) {
        uint8_t* levelFaces[MAX_TEXTURE_LAYERS];
        // The decoder takes all faces of a level at once, with one row pitch for them all.
        for (int face = 0; face < faces; face++) levelFaces[face] = block + offsets[level * faces + face];
        if (!decoder.UnpackLevel(level, levelFaces, pitches[level])) {
            Log::Warn("CRN image '%s' has bad level '%d'", name, level);
            std::free(block);
            return;
        }
    }

    // Entry 0 has offset 0, so it is the start of the allocation, which R_FreeImagePixels needs.
    for (int entry = 0; entry < levels * faces; entry++) pic[entry] = block + offsets[entry];
    *width = header->width;
    *height = header->height;
    *numMips = levels;
    // A 2D file leaves the caller's value alone; R_FindImageFile starts it at 0 and rejects
    // anything above.
    if (faces == 6) *numLayers = 6;
    params.bits |= bit;
}
