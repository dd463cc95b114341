// The DDS reader: block-compressed 2D textures with their mip chains, and uncompressed 32-bit images.
#include "renderer/assets/image/tr_image_local.h"

#include <cstring>

#include "framework/Log.h"

namespace {

// Header layout (little-endian words, pixel data at byte 128).
constexpr size_t DDS_HEADER_SIZE = 128;
// Offsets count from the start of the file, with the four-byte id included, which is why the
// header's own size field is at 4.
constexpr size_t OFS_SIZE = 4, OFS_FLAGS = 8, OFS_HEIGHT = 12, OFS_WIDTH = 16, OFS_DEPTH = 24, OFS_MIPCOUNT = 28;
constexpr size_t OFS_PF_SIZE = 76, OFS_PF_FLAGS = 80, OFS_FOURCC = 84, OFS_RGB_BITS = 88, OFS_CAPS2 = 112;
constexpr uint32_t DDSD_MIPMAPCOUNT = 0x20000, DDSD_DEPTH = 0x800000;
constexpr uint32_t DDPF_FOURCC = 0x4, DDPF_RGB = 0x40;
constexpr uint32_t DDSCAPS2_CUBEMAP = 0x200, DDSCAPS2_VOLUME = 0x200000;
// Matches MAX_TEXTURE_MIPS, the number of levels the caller's pixel array has room for.
constexpr int MAX_DDS_LEVELS = 16;
constexpr uint32_t MAX_DDS_LAYERS = 256;

// Packs the first character into the lowest byte, as a little-endian read of the file yields it:
// "DXT1" becomes 0x31545844.
constexpr uint32_t FourCC(const char code[5]) {
    return static_cast<uint32_t>(code[0]) | static_cast<uint32_t>(code[1]) << 8 | static_cast<uint32_t>(code[2]) << 16 |
           static_cast<uint32_t>(code[3]) << 24;
}

// Ties a file's format code to the renderer's flag and to the bytes that one 4×4 block takes.
struct BlockFormat {
    uint32_t fourCC;
    uint32_t bit;
    int blockBytes;
};
// BC4 and BC5 each go by two codes in files, so two entries lead to the same flag.
constexpr BlockFormat blockFormats[] = {
    {FourCC("DXT1"), IF_BC1, 8}, {FourCC("DXT3"), IF_BC2, 16}, {FourCC("DXT5"), IF_BC3, 16},
    {FourCC("ATI1"), IF_BC4, 8}, {FourCC("BC4U"), IF_BC4, 8},  {FourCC("ATI2"), IF_BC5, 16},
    {FourCC("BC5U"), IF_BC5, 16},
};

// A power of two has a single bit set: 96 & 95 = 64, so 96 fails. Zero passes, so this test does
// not rule out an empty size.
bool IsPowerOfTwo(uint32_t value) { return (value & (value - 1)) == 0; }

} // namespace

// Checks everything before allocating and writes results only on success, so a refused file leaves
// the caller without pixels. Compressed data keeps its blocks and its mip chain; uncompressed data
// gives one RGBA-sized level.
void LoadDDS(const char* name, byte** pic, int* width, int* height, int* numLayers, int* numMips, ImageParams& params, byte) {
    std::optional<std::string> file = ImageFile::Read(name);
    if (!file) return;
    const byte* data = reinterpret_cast<const byte*>(file->data());
    const size_t size = file->size();
    using ImageFile::ReadLE32;

    if (size < 4 || std::memcmp(data, "DDS ", 4) != 0) {
        Log::Warn("DDS image '%s' has invalid DDS id", name);
        return;
    }
    // The header counts 124 bytes without the id, hence 4 + 124 = 128 before the pixels. Its pixel
    // format part is 32 bytes long.
    if (size < DDS_HEADER_SIZE || ReadLE32(data + OFS_SIZE) != 124 || ReadLE32(data + OFS_PF_SIZE) != 32) {
        Log::Warn("DDS image '%s' has invalid DDS header", name);
        return;
    }
    const uint32_t flags = ReadLE32(data + OFS_FLAGS);
    const uint32_t w = ReadLE32(data + OFS_WIDTH);
    const uint32_t h = ReadLE32(data + OFS_HEIGHT);
    const uint32_t depth = ReadLE32(data + OFS_DEPTH);
    const uint32_t pfFlags = ReadLE32(data + OFS_PF_FLAGS);
    const uint32_t fourCC = ReadLE32(data + OFS_FOURCC);
    const uint32_t rgbBits = ReadLE32(data + OFS_RGB_BITS);
    const uint32_t caps2 = ReadLE32(data + OFS_CAPS2);
    const bool compressed = pfFlags & DDPF_FOURCC;

    int levels = 1;
    if (flags & DDSD_MIPMAPCOUNT) {
        uint32_t count = ReadLE32(data + OFS_MIPCOUNT);
        // Compared while still unsigned, so a huge count cannot turn negative and slip under the
        // limit.
        if (count > MAX_DDS_LEVELS) {
            Log::Warn("DDS image '%s' has too many mip levels (%d > %d)", name, count, MAX_DDS_LEVELS);
            return;
        }
        // Counts of 0 and 1 both mean just the top level.
        levels = count < 2 ? 1 : static_cast<int>(count);
    }

    int layers = 0;
    // No cube map gets through this reader: compressed ones are refused here, uncompressed ones
    // further down because layers is not 0.
    if (caps2 & DDSCAPS2_CUBEMAP) {
        if (w != h) {
            Log::Warn("DDS image '%s' is cube map and height (%d) != width (%d)", name, h, w);
            return;
        }
        if (!IsPowerOfTwo(w)) {
            Log::Warn("DDS image '%s' is cube map and width (%d) is not power of two", name, w);
            return;
        }
        if (compressed) {
            Log::Warn("DDS image '%s' is unsupported compressed volume texture", name);
            return;
        }
        layers = 6;
    } else if ((caps2 & DDSCAPS2_VOLUME) && (flags & DDSD_DEPTH)) {
        // A depth of 0 passes these tests and leaves layers at 0, so such a file is read as a
        // plain 2D image.
        if (depth > MAX_DDS_LAYERS) {
            Log::Warn("DDS image '%s' is volume and has too many layers (%d > %d)", name, depth, MAX_DDS_LAYERS);
            return;
        }
        if (!IsPowerOfTwo(w) || !IsPowerOfTwo(h) || !IsPowerOfTwo(depth)) {
            Log::Warn("DDS image '%s' is volume and it's values are not power of two: width (%d), height (%d), layers (%d)", name, w, h, depth);
            return;
        }
        if (compressed && depth != 0) {
            Log::Warn("DDS image '%s' is unsupported compressed volume texture", name);
            return;
        }
        layers = compressed ? 0 : static_cast<int>(depth);
    }

    if (!compressed) {
        if (!(pfFlags & DDPF_RGB)) {
            Log::Warn("DDS image '%s' is not compressed and has unsupported image type", name);
            return;
        }
        if (rgbBits != 32) {
            Log::Warn("DDS image '%s' is not compressed, but RGB bit depth (%d) is unsupported", name, rgbBits);
            return;
        }
        // Layered files would announce layers while holding the data of one: refused rather than read short.
        if (layers != 0) {
            Log::Warn("DDS image '%s' is an uncompressed cube map or volume, which is unsupported", name);
            return;
        }
        if (!ImageFile::SizeFits(w, h)) {
            Log::Warn("DDS image '%s' has invalid DDS header", name);
            return;
        }
        // Widened before multiplying, so the product is not computed in 32 bits.
        const size_t bytes = static_cast<size_t>(w) * h * 4;
        // The header check made sure that size is at least 128, so the subtraction cannot wrap.
        if (size - DDS_HEADER_SIZE < bytes) {
            Log::Warn("DDS image '%s' is shorter than its pixel data", name);
            return;
        }
        byte* block = ImageFile::AllocPixels(bytes);
        std::memcpy(block, data + DDS_HEADER_SIZE, bytes);
        *width = static_cast<int>(w);
        *height = static_cast<int>(h);
        *numMips = 1;
        // Only the top level is taken, even when the header announces more.
        pic[0] = block;
        return;
    }

    if (!IsPowerOfTwo(w) || !IsPowerOfTwo(h)) {
        Log::Warn("DDS image '%s' is 2D compressed texture and it's values are not power of two: width (%d), height (%d)", name, w, h);
        return;
    }
    const BlockFormat* format = nullptr;
    for (const BlockFormat& candidate : blockFormats) {
        // The codes in the table all differ, so at most one entry matches and running on to the
        // end changes nothing.
        if (candidate.fourCC == fourCC) format = &candidate;
    }
    if (!format) {
        Log::Warn("DDS image '%s' is compressed, but FOURCC 0x%08x is unsupported", name, fourCC);
        return;
    }
    if (!ImageFile::SizeFits(w, h)) {
        Log::Warn("DDS image '%s' has invalid DDS header", name);
        return;
    }

    size_t offsets[MAX_DDS_LEVELS];
    size_t total = 0;
    for (int i = 0; i < levels; i++) {
        // Sides stop at 1, so a long chain or a narrow image still has a valid size at each level.
        uint32_t levelWidth = std::max<uint32_t>(w >> i, 1), levelHeight = std::max<uint32_t>(h >> i, 1);
        offsets[i] = total;
        // Even the smallest level takes a whole block. An 8×8 BC1 image with four levels needs 32
        // + 8 + 8 + 8 = 56 bytes, at offsets 0, 32, 40 and 48.
        total += static_cast<size_t>((levelWidth + 3) / 4) * ((levelHeight + 3) / 4) * format->blockBytes;
    }
    // Covers the whole chain, so a file cut off within its mipmaps is refused entirely.
    if (size - DDS_HEADER_SIZE < total) {
        Log::Warn("DDS image '%s' is shorter than its compressed data", name);
        return;
    }
    // The file's buffer ends with this function, so the levels need a block of their own, which
    // the caller frees through entry 0.
    byte* block = ImageFile::AllocPixels(total);
    std::memcpy(block, data + DDS_HEADER_SIZE, total);
    for (int i = 0; i < levels; i++) pic[i] = block + offsets[i];
    *width = static_cast<int>(w);
    *height = static_cast<int>(h);
    *numMips = levels;
    *numLayers = layers;
    // Added to the request so that the other bits survive. The finders clear old compression bits
    // before reading, which leaves this one alone to describe the data.
    params.bits |= format->bit;
}
