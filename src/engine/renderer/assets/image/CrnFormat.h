// Shared by the CRN reader and its decoder only: the crunch container (big-endian header, palettes,
// prefix-coded tables and levels) and a decoder that unpacks its levels into BC1, BC3, BC4 and BC5 blocks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace Crn {

// Header layout; every field is big-endian and unaligned.
constexpr size_t OFS_SIG = 0, OFS_HEADER_SIZE = 2, OFS_HEADER_CRC = 4, OFS_DATA_SIZE = 6, OFS_DATA_CRC = 10;
constexpr size_t OFS_WIDTH = 12, OFS_HEIGHT = 14, OFS_LEVELS = 16, OFS_FACES = 17, OFS_FORMAT = 18;
constexpr size_t OFS_PALETTES = 33;   // four descriptors of 8 bytes: offset (3), size (3), entries (2)
constexpr size_t OFS_TABLES_SIZE = 65, OFS_TABLES_OFS = 67, OFS_LEVEL_OFS = 70;
constexpr uint16_t SIGNATURE = 0x4878;    // "Hx"
constexpr size_t MIN_HEADER_SIZE = 74;    // one level offset
constexpr int MAX_LEVELS = 16;
constexpr int MAX_SIDE = 4096;
constexpr uint32_t MAX_MODEL_SYMBOLS = 8192;

enum Format : int {
    FMT_DXT1 = 0, FMT_DXT3, FMT_DXT5, FMT_DXT5_CCXY, FMT_DXT5_XGXR, FMT_DXT5_XGBR, FMT_DXT5_AGBR,
    FMT_DXN_XY, FMT_DXN_YX, FMT_DXT5A, FMT_ETC1, FMT_COUNT
};
// crunch's short names of the formats.
const char* FormatName(int format);
// 8 for DXT1 and DXT5A, 16 for every other value.
int BytesPerBlock(int format);

enum Palette { COLOR_ENDPOINTS, COLOR_SELECTORS, ALPHA_ENDPOINTS, ALPHA_SELECTORS };
struct Stream {
    uint32_t offset = 0;
    uint32_t size = 0;
};
struct PaletteInfo : Stream {
    uint32_t entries = 0;
};

struct Header {
    uint16_t headerSize;
    uint16_t headerCrc;
    uint32_t dataSize;
    uint16_t dataCrc;
    int width, height, levels, faces, format;
    std::array<PaletteInfo, 4> palettes;
    Stream tables;
    std::array<uint32_t, 256> levelOffsets;   // header_size bounds how many are real
};

// The CRC-16 of the container (polynomial 0x1021, register 0xFFFF, inverted result).
uint16_t Crc16(const uint8_t* data, size_t size);

// The header fields when the buffer has a readable header (size, signature, header size, data size).
std::optional<Header> ReadHeader(const uint8_t* data, size_t size);
// The full check: checksums, faces, size, level count against the chain, format, and the header
// holding its level offsets.
bool Validate(const uint8_t* data, size_t size);

// Unpacks the levels of a validated file. Every offset, size, symbol and palette index is checked:
// corrupt data fail instead of reading or writing out of bounds.
class Decoder {
public:
    // Reads the tables and palettes; false when they are missing, outside the file or corrupt.
    bool Begin(const uint8_t* data, size_t size);
    // Writes each face of the level, blocks_x × blocks_y blocks with that row pitch, to faces[face];
    // false for a format without unpacking, a bad level stream or corrupt data.
    bool UnpackLevel(int level, uint8_t* const* faces, size_t rowPitch);

    struct Model {
        std::array<uint16_t, 17> count{};
        std::array<uint32_t, 17> first{};
        std::array<uint16_t, 17> offset{};
        std::vector<uint16_t> symbols;   // sorted by code length, then symbol
        bool empty = true;
    };

private:
    const uint8_t* data = nullptr;
    size_t size = 0;
    Header header{};
    Model chunkModel, colorEndpointModel, colorSelectorModel, alphaEndpointModel, alphaSelectorModel;
    std::vector<uint32_t> colorEndpoints, colorSelectors;
    std::vector<uint16_t> alphaEndpoints;
    std::vector<uint64_t> alphaSelectors;
};

} // namespace Crn
