// The KTX 1.1 reader: RGBA8 or block-compressed 2D textures and cube maps, in either byte order.
#include "renderer/assets/image/tr_image_local.h"

#include <cstring>

#include "framework/Log.h"

namespace {

// Validates a KTX header, walks the mip levels once to check their sizes, then copies them into a
// single allocated block. The first pass settles the total, so nothing is allocated until all
// levels have been accepted; a refused file gets a warning and leaves pic and the size outputs as
// the caller set them. Header words and level sizes pass through one reader that undoes a foreign
// byte order. The pic entries point into the shared block, which is owned through pic[0].
constexpr size_t KTX_HEADER_SIZE = 64;
constexpr byte KTX_IDENTIFIER[12] = {0xAB, 0x4B, 0x54, 0x58, 0x20, 0x31, 0x31, 0xBB, 0x0D, 0x0A, 0x1A, 0x0A};
// The marker is read as little-endian whatever the host: file bytes 01 02 03 04 give 0x04030201,
// and 04 03 02 01 mean that the later words need swapping.
constexpr uint32_t NATIVE_ORDER = 0x04030201, SWAPPED_ORDER = 0x01020304;
constexpr uint32_t MAX_KTX_LEVELS = 16;

// Header words after the endianness word, in file order.
enum Word { W_TYPE, W_TYPE_SIZE, W_FORMAT, W_INTERNAL_FORMAT, W_BASE_INTERNAL_FORMAT, W_WIDTH, W_HEIGHT,
            W_DEPTH, W_ARRAY_ELEMENTS, W_FACES, W_LEVELS, W_KEY_VALUE_BYTES, W_COUNT };

struct Format {
    uint32_t internalFormat;
    uint32_t bit;
    int blockBytes;   // 0: RGBA8 texels
};
constexpr Format formats[] = {
    {GL_RGBA8, 0, 0},
    {GL_COMPRESSED_RGB_S3TC_DXT1_EXT, IF_BC1, 8},
    {GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, IF_BC2, 16},
    {GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, IF_BC3, 16},
    {GL_COMPRESSED_RED_RGTC1, IF_BC4, 8},
    {GL_COMPRESSED_RG_RGTC2, IF_BC5, 16},
};

uint32_t Swap(uint32_t value) { return __builtin_bswap32(value); }

// Bytes one face of a level must hold for the format.
uint64_t FaceBytes(const Format& format, uint32_t width, uint32_t height, uint32_t level) {
    // Shifting a 32-bit value by 32 or more is undefined, hence the cap at 31. A side that shifts
    // down to 0 still counts as one texel.
    uint64_t w = std::max<uint32_t>(width >> std::min<uint32_t>(level, 31), 1);
    uint64_t h = std::max<uint32_t>(height >> std::min<uint32_t>(level, 31), 1);
    if (format.blockBytes == 0) return w * h * 4;
    // Partial blocks take a whole block: a 5x5 BC1 face is 2 * 2 blocks of 8 bytes, 32 in all.
    return ((w + 3) / 4) * ((h + 3) / 4) * format.blockBytes;
}

} // namespace

void LoadKTX(const char* name, byte** pic, int* width, int* height, int* numLayers, int* numMips, ImageParams& params, byte) {
    std::optional<std::string> file = ImageFile::Read(name);
    if (!file) return;
    const byte* data = reinterpret_cast<const byte*>(file->data());
    const size_t size = file->size();

    if (size < KTX_HEADER_SIZE || std::memcmp(data, KTX_IDENTIFIER, sizeof(KTX_IDENTIFIER)) != 0) {
        Log::Warn("KTX image '%s' has an invalid format", name);
        return;
    }
    const uint32_t endianness = ImageFile::ReadLE32(data + 12);
    if (endianness != NATIVE_ORDER && endianness != SWAPPED_ORDER) {
        Log::Warn("KTX image '%s' has unknown endianness value '%d'", name, endianness);
        return;
    }
    const bool swapped = endianness == SWAPPED_ORDER;
    auto word = [&](const byte* p) { return swapped ? Swap(ImageFile::ReadLE32(p)) : ImageFile::ReadLE32(p); };
    uint32_t header[W_COUNT];
    // Twelve words from offset 16 end at byte 64, which the size check above has already covered.
    for (int i = 0; i < W_COUNT; i++) header[i] = word(data + 16 + 4 * i);

    if (header[W_TYPE_SIZE] != 1) {
        Log::Warn("KTX image '%s' isn't supported. Header glTypeSize '%d' should be 1", name, header[W_TYPE_SIZE]);
        return;
    }
    if (header[W_ARRAY_ELEMENTS] != 0) {
        Log::Warn("KTX image '%s' isn't supported. Header numberOfArrayElements '%d' should be 0", name, header[W_ARRAY_ELEMENTS]);
        return;
    }
    if (header[W_FACES] != 1 && header[W_FACES] != 6) {
        Log::Warn("KTX image '%s' isn't supported. Header numberOfFaces '%d' should be 1 or 6", name, header[W_FACES]);
        return;
    }
    // Keeps level below the length of imageSizes in both passes.
    if (header[W_LEVELS] > MAX_KTX_LEVELS) {
        Log::Warn("KTX image '%s' isn't supported. Header numberOfMipmapLevels is too large ('%d' > '%d')", name, header[W_LEVELS], MAX_KTX_LEVELS);
        return;
    }
    if (header[W_WIDTH] == 0 || header[W_HEIGHT] == 0 || !ImageFile::SizeFits(header[W_WIDTH], header[W_HEIGHT])) {
        Log::Warn("KTX image '%s' isn't supported. Header pixelWidth '%d' and pixelHeight '%d' should be nonzero", name, header[W_WIDTH], header[W_HEIGHT]);
        return;
    }
    if (header[W_DEPTH] != 0) {
        Log::Warn("KTX image '%s' isn't supported. Header pixelDepth '%d' should be 0", name, header[W_DEPTH]);
        return;
    }
    const Format* format = nullptr;
    for (const Format& candidate : formats) {
        if (candidate.internalFormat == header[W_INTERNAL_FORMAT]) format = &candidate;
    }
    if (!format) {
        Log::Warn("KTX image '%s' has unsupported glInternalFormat value '%d'", name, header[W_INTERNAL_FORMAT]);
        return;
    }

    // Added in 64 bits, so a huge key/value length can't wrap round to a small offset. From here
    // on pos stays at or below size, which keeps size - pos from underflowing.
    const uint64_t start = KTX_HEADER_SIZE + static_cast<uint64_t>(header[W_KEY_VALUE_BYTES]);
    if (start >= size) {
        Log::Warn("KTX image '%s' has bad bytesOfKeyValueData or texture data", name);
        return;
    }

    const uint32_t faces = header[W_FACES];
    // A level count of 0 still means one stored level; numMips below passes the 0 on unchanged.
    const uint32_t levels = std::max<uint32_t>(header[W_LEVELS], 1);
    uint64_t imageSizes[MAX_KTX_LEVELS];
    uint64_t pos = start;
    uint64_t total = 0;
    for (uint32_t level = 0; level < levels; level++) {
        if (size - pos < 4) {
            Log::Warn("KTX image '%s' has bad header or texture data", name);
            return;
        }
        // The stored size is that of one face, also in a cube map, so it's multiplied by faces
        // below.
        uint64_t imageSize = word(data + pos);
        // The upload derives its byte counts from the dimensions, so the file must agree with them.
        if (imageSize != FaceBytes(*format, header[W_WIDTH], header[W_HEIGHT], level)) {
            Log::Warn("KTX image '%s' has bad header or texture data", name);
            return;
        }
        // Sizes that matched FaceBytes are multiples of 4 for all the formats listed, so the
        // rounding leaves them as they are.
        uint64_t padded = (imageSize + 3) & ~uint64_t(3);
        pos += 4;
        if (size - pos < faces * padded) {
            Log::Warn("KTX image '%s' has bad header or texture data", name);
            return;
        }
        pos += faces * padded;
        imageSizes[level] = padded;
        total += faces * padded;
    }

    byte* block = ImageFile::AllocPixels(total);
    pos = start;
    byte* out = block;
    for (uint32_t level = 0; level < levels; level++) {
        pos += 4;
        for (uint32_t face = 0; face < faces; face++) {
            std::memcpy(out, data + pos, imageSizes[level]);
            // Faces of a level lie side by side: level 1, face 2 of a cube map goes to pic[8].
            pic[level * faces + face] = out;
            out += imageSizes[level];
            pos += imageSizes[level];
        }
    }
    *width = static_cast<int>(header[W_WIDTH]);
    *height = static_cast<int>(header[W_HEIGHT]);
    *numMips = static_cast<int>(header[W_LEVELS]);
    // A 2D texture leaves numLayers as the caller set it.
    if (faces == 6) *numLayers = 6;
    params.bits |= format->bit;
}
