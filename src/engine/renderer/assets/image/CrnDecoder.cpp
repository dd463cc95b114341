// Decoding of crunch files: header and checksums, prefix-code models, palettes, and the chunk-coded levels.
#include "renderer/assets/image/CrnFormat.h"

#include <algorithm>
#include <cstring>

namespace Crn {

namespace {

// Turns a crunch file held in memory into DXT blocks, one mip level at a time. ReadHeader collects
// the big-endian fields, Validate adds the checksums and limits, and Decoder::Begin reads the
// prefix-code models and rebuilds the palettes of endpoints and selectors. UnpackLevel then walks
// the bit stream of one level and moves running indices through those palettes, so a block can be
// decoded only after the ones before it in that level. Begin has to succeed before UnpackLevel,
// and the file buffer has to stay alive between them, because the decoder keeps a pointer to it
// instead of a copy.
const char* const formatNames[FMT_COUNT] = {
    "DXT1", "DXT3", "DXT5", "DXT5_CCxY", "DXT5_xGxR", "DXT5_xGBR", "DXT5_AGBR", "DXN_XY", "DXN_YX", "DXT5A", "ETC1",
};

// Builds the value byte by byte, so the fields may be unaligned and 3 bytes wide. At most 4 bytes
// fit the result.
uint32_t BE(const uint8_t* p, int bytes) {
    uint32_t value = 0;
    for (int i = 0; i < bytes; i++) value = value << 8 | p[i];
    return value;
}

// Bits most significant first; past the end of the stream every bit is 0.
class BitReader {
public:
    BitReader(const uint8_t* data_, size_t size_) : data(data_), size(size_) {}
    uint32_t Bit() {
        uint32_t bit = 0;
        // pos counts bits: the upper part picks the byte, the low three bits the place in it. A
        // byte 0xA0 gives 1, 0, 1 and then five zeros.
        if (pos < size * 8) bit = data[pos >> 3] >> (7 - (pos & 7)) & 1;
        pos++;
        return bit;
    }
    // The first bit read becomes the highest of the result; a count of 0 reads nothing and gives
    // 0.
    uint32_t Bits(int count) {
        uint32_t value = 0;
        for (int i = 0; i < count; i++) value = value << 1 | Bit();
        return value;
    }

private:
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
};

using Model = Decoder::Model;

// The canonical code of the lengths; false when the lengths over-fill the code space.
bool BuildModel(Model& model, const std::vector<uint8_t>& lengths) {
    // Lengths must be at most 16, the last index of the arrays; 0 marks a symbol without a code.
    // Lengths {2, 1, 2} give first[1] = 0, first[2] = 2 and symbols {1, 0, 2}, so the codes are 0
    // for symbol 1, 10 for symbol 0 and 11 for symbol 2.
    model = Model{};
    for (uint8_t length : lengths) {
        if (length > 0) model.count[length]++;
    }
    uint32_t code = 0;
    uint16_t offset = 0;
    for (int length = 1; length <= 16; length++) {
        model.first[length] = code;
        model.offset[length] = offset;
        // Only 2^length codes of this length exist. An under-filled code passes; its unused bit
        // patterns make Decode return nothing.
        if (code + model.count[length] > (1u << length)) return false;
        offset += model.count[length];
        code = (code + model.count[length]) << 1;
    }
    model.symbols.resize(offset);
    // A moving copy of the offsets: walking the symbols in ascending order leaves each length's
    // group sorted, which the canonical numbering relies on.
    std::array<uint16_t, 17> next = model.offset;
    for (size_t symbol = 0; symbol < lengths.size(); symbol++) {
        if (lengths[symbol] > 0) model.symbols[next[lengths[symbol]]++] = static_cast<uint16_t>(symbol);
    }
    model.empty = offset == 0;
    return true;
}

// One symbol; nothing when no code matches within 16 bits.
std::optional<uint32_t> Decode(const Model& model, BitReader& in) {
    uint32_t value = 0;
    for (int length = 1; length <= 16; length++) {
        value = value << 1 | in.Bit();
        // This wraps when value is below first, so the test below compares the two before it
        // trusts index. With the lengths {2, 1, 2}, the bits 10 fail at length 1 (index 1, count
        // 1) and match at length 2 with index 0, giving symbols[1] = 0.
        uint32_t index = value - model.first[length];
        if (model.count[length] && value >= model.first[length] && index < model.count[length]) {
            return model.symbols[model.offset[length] + index];
        }
    }
    return std::nullopt;
}

// Reads a model in two stages: a small code for the code lengths, then the lengths themselves
// packed with that code. The reader is left just after the model, where the next model or the
// coded data begin.
bool ReadModel(Model& model, BitReader& in) {
    static constexpr uint8_t order[21] = {17, 18, 19, 20, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15, 16};
    uint32_t symbols = in.Bits(14);
    // A model without symbols is valid here, but a later Decode with it returns nothing, so data
    // that need it are rejected there.
    if (symbols == 0) {
        model = Model{};
        return true;
    }
    if (symbols > MAX_MODEL_SYMBOLS) return false;
    uint32_t sent = in.Bits(5);
    if (sent < 1 || sent > 21) return false;
    std::vector<uint8_t> codeLengths(21, 0);
    // The lengths arrive in the sequence of the order table, and those not sent stay 0. Three bits
    // limit them to 7.
    for (uint32_t i = 0; i < sent; i++) codeLengths[order[i]] = static_cast<uint8_t>(in.Bits(3));
    Model lengthModel;
    if (!BuildModel(lengthModel, codeLengths) || lengthModel.empty) return false;

    std::vector<uint8_t> lengths(symbols, 0);
    uint32_t p = 0;
    while (p < symbols) {
        std::optional<uint32_t> c = Decode(lengthModel, in);
        if (!c) return false;
        // Symbols 0 to 16 are code lengths as they stand, 17 and 18 are runs of zeros, 19 and 20
        // repeat the previous length. The runs cover 3 to 10, 11 to 138, 3 to 6 and 7 to 70
        // entries.
        if (*c <= 16) {
            lengths[p++] = static_cast<uint8_t>(*c);
            continue;
        }
        uint32_t run;
        bool repeat = *c >= 19;
        switch (*c) {
        case 17: run = 3 + in.Bits(3); break;
        case 18: run = 11 + in.Bits(7); break;
        case 19: run = 3 + in.Bits(2); break;
        default: run = 7 + in.Bits(6); break;
        }
        // p is below symbols here, so the subtraction can't wrap. With 5 entries left a run of 5
        // fits and a run of 6 is refused before the fill.
        if (run > symbols - p) return false;
        uint8_t value = 0;
        if (repeat) {
            // A repeat needs a previous nonzero length; zeros have their own run symbols.
            if (p == 0 || lengths[p - 1] == 0) return false;
            value = lengths[p - 1];
        }
        std::fill_n(lengths.begin() + p, run, value);
        p += run;
    }
    return BuildModel(model, lengths);
}

// The size is compared with what remains after the offset, because offset + size could overflow 32
// bits. In a file of 100 bytes, offset 90 allows a size of 10 but not 11. Empty streams are
// refused.
bool InsideFile(const Stream& stream, size_t size) {
    return stream.size > 0 && stream.offset <= size && stream.size <= size - stream.offset;
}

// These ranges depend on the order of the Format enum. The DXT5 family falls in both, DXN and
// DXT5A only need alpha, and ETC1 falls in neither.
bool NeedsColor(int format) { return format >= FMT_DXT1 && format <= FMT_DXT5_AGBR; }
bool NeedsAlpha(int format) { return format >= FMT_DXT5 && format <= FMT_DXT5A; }

// Tile of each block (top-left, top-right, bottom-left, bottom-right) and the tile count, per chunk encoding.
constexpr uint8_t tileCounts[8] = {1, 2, 2, 3, 3, 3, 3, 4};
// Blocks with the same tile number share their endpoints. Encoding 3 is {0, 0, 1, 2}: the two top
// blocks share tile 0 and the bottom ones have a tile each. The highest number in a row must stay
// below its tileCounts entry.
constexpr uint8_t tileOf[8][4] = {
    {0, 0, 0, 0}, {0, 0, 1, 1}, {0, 1, 0, 1}, {0, 0, 1, 2}, {1, 2, 0, 0}, {0, 1, 0, 2}, {1, 0, 2, 0}, {0, 1, 2, 3},
};

// A running palette index moved by one decoded difference; false when it leaves the palette.
bool Advance(uint32_t& index, const Model& model, BitReader& in, size_t entries) {
    std::optional<uint32_t> delta = Decode(model, in);
    if (!delta) return false;
    // The index wraps round the palette once: with 10 entries, 8 + 5 becomes 3, while 8 + 15
    // leaves 13 and fails. An empty palette fails too, since no index is below 0.
    index += *delta;
    if (index >= entries) index -= static_cast<uint32_t>(entries);
    return index < entries;
}

// The block formats are little-endian, unlike the container, so the bytes are written low first
// whatever the host's byte order.
void Put16(uint8_t* out, uint16_t v) { out[0] = static_cast<uint8_t>(v); out[1] = static_cast<uint8_t>(v >> 8); }
void Put32(uint8_t* out, uint32_t v) { for (int i = 0; i < 4; i++) out[i] = static_cast<uint8_t>(v >> (8 * i)); }
void Put48(uint8_t* out, uint64_t v) { for (int i = 0; i < 6; i++) out[i] = static_cast<uint8_t>(v >> (8 * i)); }

} // namespace

const char* FormatName(int format) { return format >= 0 && format < FMT_COUNT ? formatNames[format] : "Invalid"; }

// An 8-byte block is one pair of endpoints with its selectors; the DXT5 and DXN blocks of
// UnpackLevel join two such halves.
int BytesPerBlock(int format) { return format == FMT_DXT1 || format == FMT_DXT5A ? 8 : 16; }

uint16_t Crc16(const uint8_t* data, size_t size) {
    uint32_t crc = 0xFFFF;
    for (size_t i = 0; i < size; i++) {
        crc ^= static_cast<uint32_t>(data[i]) << 8;
        // Each byte enters at the top of the 16-bit register. The masks drop what the shift pushes
        // out, as crc is 32 bits wide.
        for (int bit = 0; bit < 8; bit++) crc = crc & 0x8000 ? ((crc << 1) ^ 0x1021) & 0xFFFF : (crc << 1) & 0xFFFF;
    }
    return static_cast<uint16_t>(crc ^ 0xFFFF);
}

std::optional<Header> ReadHeader(const uint8_t* data, size_t size) {
    // This makes the reads at fixed offsets below stay inside the buffer, up to the first level
    // offset.
    if (size < MIN_HEADER_SIZE) return std::nullopt;
    if (BE(data + OFS_SIG, 2) != SIGNATURE) return std::nullopt;
    Header header{};
    header.headerSize = static_cast<uint16_t>(BE(data + OFS_HEADER_SIZE, 2));
    header.dataSize = BE(data + OFS_DATA_SIZE, 4);
    // A truncated file is refused, while bytes after dataSize are accepted. headerSize may still
    // exceed the buffer here, which is why the level offsets below are bounded by the smaller of
    // the two.
    if (header.headerSize < MIN_HEADER_SIZE || size < header.dataSize) return std::nullopt;
    header.headerCrc = static_cast<uint16_t>(BE(data + OFS_HEADER_CRC, 2));
    header.dataCrc = static_cast<uint16_t>(BE(data + OFS_DATA_CRC, 2));
    header.width = static_cast<int>(BE(data + OFS_WIDTH, 2));
    header.height = static_cast<int>(BE(data + OFS_HEIGHT, 2));
    header.levels = data[OFS_LEVELS];
    header.faces = data[OFS_FACES];
    header.format = data[OFS_FORMAT];
    for (int i = 0; i < 4; i++) {
        const uint8_t* p = data + OFS_PALETTES + 8 * i;
        header.palettes[i].offset = BE(p, 3);
        header.palettes[i].size = BE(p + 3, 3);
        header.palettes[i].entries = BE(p + 6, 2);
    }
    header.tables.size = BE(data + OFS_TABLES_SIZE, 2);
    header.tables.offset = BE(data + OFS_TABLES_OFS, 3);
    // Only the offsets the header holds are read; Validate requires all of them to be there.
    size_t held = std::min<size_t>((std::min<size_t>(header.headerSize, size) - OFS_LEVEL_OFS) / 4, header.levelOffsets.size());
    for (size_t i = 0; i < held; i++) header.levelOffsets[i] = BE(data + OFS_LEVEL_OFS + 4 * i, 4);
    return header;
}

bool Validate(const uint8_t* data, size_t size) {
    std::optional<Header> header = ReadHeader(data, size);
    if (!header) return false;
    // This comes first because the second checksum subtracts headerSize from dataSize. ReadHeader
    // has already ensured that dataSize lies within the buffer.
    if (header->dataSize < header->headerSize) return false;
    // The header checksum starts at byte 6, past the signature, the header size and the checksum
    // field itself.
    if (Crc16(data + 6, header->headerSize - 6) != header->headerCrc) return false;
    if (Crc16(data + header->headerSize, header->dataSize - header->headerSize) != header->dataCrc) return false;
    if (header->faces != 1 && header->faces != 6) return false;
    if (header->width < 1 || header->width > MAX_SIDE || header->height < 1 || header->height > MAX_SIDE) return false;
    // The full chain goes down to a side of 1: 256×64 has 9 levels. MAX_SIDE gives 13, which stays
    // below MAX_LEVELS.
    int chain = 1;
    for (int side = std::max(header->width, header->height); side > 1; side >>= 1) chain++;
    if (header->levels < 1 || header->levels > chain) return false;
    if (header->format >= FMT_COUNT) return false;
    if (header->headerSize < OFS_LEVEL_OFS + 4 * header->levels) return false;
    return true;
}

// Reads the header again but not the checksums, which are left to Validate. After a false return
// the models and palettes may be only partly filled.
bool Decoder::Begin(const uint8_t* fileData, size_t fileSize) {
    std::optional<Header> read = ReadHeader(fileData, fileSize);
    if (!read) return false;
    data = fileData;
    size = fileSize;
    header = *read;
    const PaletteInfo& ce = header.palettes[COLOR_ENDPOINTS];
    const PaletteInfo& cs = header.palettes[COLOR_SELECTORS];
    const PaletteInfo& ae = header.palettes[ALPHA_ENDPOINTS];
    const PaletteInfo& as = header.palettes[ALPHA_SELECTORS];
    const bool hasColor = ce.entries != 0, hasAlpha = ae.entries != 0;
    if (!hasColor && !hasAlpha) return false;
    if (NeedsColor(header.format) && (!hasColor || cs.entries == 0)) return false;
    if (NeedsAlpha(header.format) && (!hasAlpha || as.entries == 0)) return false;
    if (!InsideFile(header.tables, size)) return false;

    // The models follow each other in one bit stream, so they must be read in exactly this order:
    // chunks, color endpoints, color selectors, alpha endpoints, alpha selectors.
    BitReader tables(data + header.tables.offset, header.tables.size);
    if (!ReadModel(chunkModel, tables)) return false;
    if (hasColor && (!ReadModel(colorEndpointModel, tables) || !ReadModel(colorSelectorModel, tables))) return false;
    if (hasAlpha && (!ReadModel(alphaEndpointModel, tables) || !ReadModel(alphaSelectorModel, tables))) return false;

    if (hasColor) {
        if (!InsideFile(ce, size) || !InsideFile(cs, size)) return false;
        BitReader in(data + ce.offset, ce.size);
        Model m0, m1;
        if (!ReadModel(m0, in) || !ReadModel(m1, in)) return false;
        colorEndpoints.resize(ce.entries);
        uint32_t r0 = 0, g0 = 0, b0 = 0, r1 = 0, g1 = 0, b1 = 0;
        for (uint32_t& entry : colorEndpoints) {
            // Red and blue have 5 bits and share m0, green has 6 and uses m1. The braces matter:
            // they guarantee evaluation from left to right, and each Decode advances the stream.
            std::optional<uint32_t> s[6] = {Decode(m0, in), Decode(m1, in), Decode(m0, in), Decode(m0, in), Decode(m1, in), Decode(m0, in)};
            for (const auto& symbol : s) {
                if (!symbol) return false;
            }
            // Each component is a difference from the previous entry and wraps at its width: red
            // 30 plus 5 becomes 3.
            r0 = (r0 + *s[0]) & 31; g0 = (g0 + *s[1]) & 63; b0 = (b0 + *s[2]) & 31;
            r1 = (r1 + *s[3]) & 31; g1 = (g1 + *s[4]) & 63; b1 = (b1 + *s[5]) & 31;
            entry = (r0 << 11 | g0 << 5 | b0) | (r1 << 11 | g1 << 5 | b1) << 16;
        }

        BitReader selectors(data + cs.offset, cs.size);
        Model m;
        if (!ReadModel(m, selectors)) return false;
        // Maps the position on the ramp between the two colors to the DXT1 code: there 0 and 1 are
        // the endpoints, 2 and 3 the colors between them.
        static constexpr uint8_t toCode[4] = {0, 2, 3, 1};
        int cur[16] = {};
        colorSelectors.resize(cs.entries);
        for (uint32_t& entry : colorSelectors) {
            for (int j = 0; j < 8; j++) {
                std::optional<uint32_t> symbol = Decode(m, selectors);
                if (!symbol || *symbol > 48) return false;
                // One symbol holds the differences of two texels, each from -3 to 3, against the
                // same texels of the previous entry. Symbol 45 gives 45 % 7 - 3 = 0 and 45 / 7 - 3
                // = 3. The mask also wraps negative sums: 1 - 3 becomes 2.
                cur[2 * j] = (cur[2 * j] + static_cast<int>(*symbol % 7) - 3) & 3;
                cur[2 * j + 1] = (cur[2 * j + 1] + static_cast<int>(*symbol / 7) - 3) & 3;
            }
            entry = 0;
            for (int p = 0; p < 16; p++) entry |= static_cast<uint32_t>(toCode[cur[p]]) << (2 * p);
        }
    }

    if (hasAlpha) {
        if (!InsideFile(ae, size) || !InsideFile(as, size)) return false;
        BitReader in(data + ae.offset, ae.size);
        Model m;
        if (!ReadModel(m, in)) return false;
        alphaEndpoints.resize(ae.entries);
        uint32_t a0 = 0, a1 = 0;
        for (uint16_t& entry : alphaEndpoints) {
            std::optional<uint32_t> s0 = Decode(m, in);
            std::optional<uint32_t> s1 = Decode(m, in);
            if (!s0 || !s1) return false;
            a0 = (a0 + *s0) & 255;
            a1 = (a1 + *s1) & 255;
            entry = static_cast<uint16_t>(a0 | a1 << 8);
        }

        BitReader selectors(data + as.offset, as.size);
        Model sm;
        if (!ReadModel(sm, selectors)) return false;
        // As for color, with eight steps: codes 0 and 1 are the endpoints, so the last step of the
        // ramp becomes code 1 and those between move up by one.
        static constexpr uint8_t toCode[8] = {0, 2, 3, 4, 5, 6, 7, 1};
        int cur[16] = {};
        alphaSelectors.resize(as.entries);
        for (uint64_t& entry : alphaSelectors) {
            for (int j = 0; j < 8; j++) {
                std::optional<uint32_t> symbol = Decode(sm, selectors);
                if (!symbol || *symbol > 224) return false;
                // The same pairing with differences from -7 to 7. Symbol 113 moves the first texel
                // by 113 % 15 - 7 = 1 and the second by 113 / 15 - 7 = 0.
                cur[2 * j] = (cur[2 * j] + static_cast<int>(*symbol % 15) - 7) & 7;
                cur[2 * j + 1] = (cur[2 * j + 1] + static_cast<int>(*symbol / 15) - 7) & 7;
            }
            entry = 0;
            for (int p = 0; p < 16; p++) entry |= static_cast<uint64_t>(toCode[cur[p]]) << (3 * p);
        }
    }
    return true;
}

// Each faces[face] must have room for the level's block rows at rowPitch; only the pitch is
// checked here, against the width of a row.
bool Decoder::UnpackLevel(int level, uint8_t* const* faces, size_t rowPitch) {
    if (level < 0 || level >= MAX_LEVELS || level >= header.levels) return false;
    if (header.faces < 1 || header.faces > 6) return false;
    const int format = header.format;
    const bool dxt1 = format == FMT_DXT1;
    const bool dxt5 = format >= FMT_DXT5 && format <= FMT_DXT5_AGBR;
    const bool dxn = format == FMT_DXN_XY || format == FMT_DXN_YX;
    const bool dxt5a = format == FMT_DXT5A;
    if (!dxt1 && !dxt5 && !dxn && !dxt5a) return false;

    // The stream runs to the next level's offset, the last one to the end of the file.
    const uint32_t start = header.levelOffsets[level];
    const size_t end = level + 1 < header.levels ? header.levelOffsets[level + 1] : size;
    if (start >= end || end > size) return false;
    BitReader in(data + start, end - start);

    // Sizes round up at each step: a width of 100 at level 2 is 25 texels, 7 blocks and 4 chunks
    // of 2×2 blocks.
    const int w = std::max(1, header.width >> level), h = std::max(1, header.height >> level);
    const int blocksX = (w + 3) >> 2, blocksY = (h + 3) >> 2;
    const int chunksX = (blocksX + 1) >> 1, chunksY = (blocksY + 1) >> 1;
    const int blockBytes = BytesPerBlock(format);
    if (rowPitch < static_cast<size_t>(blocksX) * blockBytes) return false;

    // These indices and the pending encodings start afresh for each level but run on across
    // chunks, rows and faces, so they must not be reset inside the loops.
    uint32_t colorEndpoint = 0, colorSelector = 0, alphaEndpoint[2] = {}, alphaSelector[2] = {};
    uint32_t encodings = 0;
    int pending = 0;
    for (int face = 0; face < header.faces; face++) {
        for (int cy = 0; cy < chunksY; cy++) {
            for (int step = 0; step < chunksX; step++) {
                // Odd chunk rows run from right to left, so consecutive chunks stay neighbors and
                // the running indices continue from nearby blocks.
                const int cx = cy & 1 ? chunksX - 1 - step : step;
                if (pending == 0) {
                    std::optional<uint32_t> symbol = Decode(chunkModel, in);
                    // One symbol carries the encodings of three chunks, 3 bits each, lowest first:
                    // 83 gives 3, then 2, then 1.
                    if (!symbol || *symbol >= 512) return false;
                    encodings = *symbol;
                    pending = 3;
                }
                const int encoding = encodings & 7;
                encodings >>= 3;
                pending--;
                const int tiles = tileCounts[encoding];

                uint16_t alphaTiles[2][4] = {};
                uint32_t colorTiles[4] = {};
                if (dxt5 || dxt5a || dxn) {
                    // Endpoints come before the selectors, one per tile: alpha first, with the
                    // whole first channel ahead of the second, then color. DXN channels have their
                    // own indices but share the model and palette.
                    for (int channel = 0; channel < (dxn ? 2 : 1); channel++) {
                        for (int t = 0; t < tiles; t++) {
                            if (!Advance(alphaEndpoint[channel], alphaEndpointModel, in, alphaEndpoints.size())) return false;
                            alphaTiles[channel][t] = alphaEndpoints[alphaEndpoint[channel]];
                        }
                    }
                }
                if (dxt1 || dxt5) {
                    for (int t = 0; t < tiles; t++) {
                        if (!Advance(colorEndpoint, colorEndpointModel, in, colorEndpoints.size())) return false;
                        colorTiles[t] = colorEndpoints[colorEndpoint];
                    }
                }

                for (int b = 0; b < 4; b++) {
                    const int tile = tileOf[encoding][b];
                    if (dxt5 || dxt5a || dxn) {
                        for (int channel = 0; channel < (dxn ? 2 : 1); channel++) {
                            if (!Advance(alphaSelector[channel], alphaSelectorModel, in, alphaSelectors.size())) return false;
                        }
                    }
                    if (dxt1 || dxt5) {
                        if (!Advance(colorSelector, colorSelectorModel, in, colorSelectors.size())) return false;
                    }
                    const int bx = 2 * cx + (b & 1), by = 2 * cy + (b >> 1);
                    // Chunks at the right and bottom edges may reach past the level. The skip must
                    // come after the selectors are read, since the stream holds them for those
                    // blocks too and later differences build on them.
                    if (bx >= blocksX || by >= blocksY) continue;
                    uint8_t* out = faces[face] + by * rowPitch + static_cast<size_t>(bx) * blockBytes;
                    if (dxt1) {
                        Put32(out, colorTiles[tile]);
                        Put32(out + 4, colorSelectors[colorSelector]);
                    } else if (dxt5) {
                        // Alpha takes the first 8 bytes and color the last 8. The swizzled DXT5
                        // variants are written the same way, with their channels left as stored.
                        Put16(out, alphaTiles[0][tile]);
                        Put48(out + 2, alphaSelectors[alphaSelector[0]]);
                        Put32(out + 8, colorTiles[tile]);
                        Put32(out + 12, colorSelectors[colorSelector]);
                    } else if (dxt5a) {
                        Put16(out, alphaTiles[0][tile]);
                        Put48(out + 2, alphaSelectors[alphaSelector[0]]);
                    } else {
                        // Both DXN formats write the channels in stream order.
                        Put16(out, alphaTiles[0][tile]);
                        Put48(out + 2, alphaSelectors[alphaSelector[0]]);
                        Put16(out + 8, alphaTiles[1][tile]);
                        Put48(out + 10, alphaSelectors[alphaSelector[1]]);
                    }
                }
            }
        }
    }
    return true;
}

} // namespace Crn
