// Fonts: sixteen reference-counted slots of legacy ".dat" fonts or FreeType faces read from the
// paks, glyph blocks rendered on demand onto 512-wide glyph pages with their images and shaders.
#include "renderer/assets/font/tr_font.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>
#include <utility>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include "filesystem/FileSystem.h"
#include "framework/LegacyString.h"
#include "framework/Log.h"
#include "renderer/assets/Assets.h"
#include "renderer/assets/image/tr_image.h"
#include "renderer/assets/shade/tr_shader.h"

namespace {

constexpr const char TOO_MANY_FONTS[] = "RE_RegisterFont: Too many fonts registered already.";
constexpr const char NO_FREETYPE[] = "RE_RegisterFont: FreeType not initialized.";
constexpr const char UNREADABLE_FILE[] = "RE_RegisterFont: Unable to read font file %s";
constexpr const char NO_FACE[] = "RE_RegisterFont: FreeType2, unable to allocate new face.";
constexpr const char NO_CHAR_SIZE[] = "RE_RegisterFont: FreeType2, Unable to set face char size.";
constexpr const char NOT_OUTLINE[] = "Non-outline fonts are not supported";
constexpr const char LEGACY_FILE[] = "fonts/fontImage_%i.dat";
constexpr const char LEGACY_NAMED_FILE[] = "fonts/%s_%i.dat";

// Room left on a page row and in a page's rows: glyphs keep a pixel apart and off the far edges.
constexpr int PAGE_ROOM = 510;
constexpr int REPLACEMENT_CHARACTER = 0xFFFD;

// A refCount of 0 marks a free entry. The address of the bytes identifies the entry on release, so
// data must not change while it is referenced.
struct FontFile {
    std::string data;
    int length = 0;
    int refCount = 0;
    char name[64] = {};
};

FT_Library library = nullptr;
fontInfo_t fonts[MAX_FONTS];
// Parallel to fonts: 0 marks a free slot, whatever the fontInfo_t there contains.
int fontRefs[MAX_FONTS];
// A font holds at most one file, so as many entries as font slots are enough.
FontFile fontFiles[MAX_FONTS];
// Stands in for blocks without a single rendered glyph. Its records stay zero, which sends lookups
// to the replacement glyph; it is recognised by address and must never be deleted.
glyphInfo_t emptyBlock[GLYPHS_PER_BLOCK];

// Kept from block to block, since fresh buffers cost more in page faults than the glyphs take to
// render: the page, all zero between uses, and the bitmaps of the block being laid out.
std::vector<uint8_t> glyphPage;
std::vector<uint8_t> glyphBitmaps;
// Bitmaps of very large glyphs are not kept past their block.
constexpr std::size_t KEPT_BITMAP_BYTES = std::size_t(1) << 20;

// Gives -1 for a pointer outside the table, which the callers ignore.
int SlotOf(const fontInfo_t* font) {
    if (font < fonts || font >= fonts + MAX_FONTS) return -1;
    return static_cast<int>(font - fonts);
}

const unsigned char* Bytes(const FontFile& file) {
    return reinterpret_cast<const unsigned char*>(file.data.data());
}

// A pak's file as the pak read gives it: a font file is megabytes, which the legacy reader would copy.
bool ReadFontFile(const char* name, std::string& data) {
    if (FS::PakPath::FileExists(name)) {
        std::error_code err;
        data = FS::PakPath::ReadFile(name, err);
        return !err;
    }
    void* buffer = nullptr;
    int size = FS_ReadFile(name, &buffer);
    if (size > 0 && buffer) data.assign(static_cast<const char*>(buffer), static_cast<size_t>(size));
    if (buffer) FS_FreeFile(buffer);
    return size > 0;
}

// Finds the entry by address and drops one reference. The last one frees the bytes, so a face
// reading from them has to be closed before this call.
void R_ReleaseFontFile(const unsigned char* data) {
    for (FontFile& file : fontFiles) {
        if (file.refCount == 0 || Bytes(file) != data) continue;
        if (--file.refCount == 0) file = FontFile();
        return;
    }
}

void FreeBlocks(fontInfo_t& font) {
    for (glyphInfo_t*& block : font.glyphBlock) {
        // emptyBlock is static and may be shared by many blocks and fonts, so only blocks from
        // new[] are deleted. The null left behind lets the block be loaded again.
        if (block != emptyBlock) delete[] block;
        block = nullptr;
    }
}

// Drops one reference and empties the slot with the last one. Pointers to the font then still
// point into the table, but at a blank slot that the next registration may take.
void R_ReleaseFont(int slot) {
    if (fontRefs[slot] == 0) return;
    if (--fontRefs[slot] > 0) return;
    fontInfo_t& font = fonts[slot];
    // FreeType does not copy a memory font, so the face has to go before the bytes it reads.
    if (font.face) FT_Done_Face(font.face);
    if (font.faceData) R_ReleaseFontFile(font.faceData);
    FreeBlocks(font);
    font = fontInfo_t();
}

// A font file's bytes, shared by every size of that file; null with a warning.
const unsigned char* AcquireFontFile(const char* name, int& length) {
    for (FontFile& file : fontFiles) {
        if (file.refCount == 0 || strcasecmp(file.name, name) != 0) continue;
        if (file.length < 1) break;
        ++file.refCount;
        length = file.length;
        return Bytes(file);
    }
    FontFile* free = nullptr;
    for (FontFile& file : fontFiles) {
        if (file.refCount == 0) {
            free = &file;
            break;
        }
    }
    if (!free) {
        Log::Warn(UNREADABLE_FILE, name);
        return nullptr;
    }
    std::string data;
    if (!ReadFontFile(name, data) || data.empty() || data.size() > static_cast<size_t>(MAX_LEGACY_FILE_SIZE)) {
        Log::Warn(UNREADABLE_FILE, name);
        return nullptr;
    }
    // The bytes are moved to their final place before their address is given out, since faces go
    // on reading from it.
    free->data = std::move(data);
    free->length = static_cast<int>(free->data.size());
    free->refCount = 1;
    std::snprintf(free->name, sizeof(free->name), "%s", name);
    length = free->length;
    return Bytes(*free);
}

// The 256 records of a legacy font file, their shaders registered; false when the size is not a
// legacy file's.
bool LoadLegacyFont(fontInfo_t& font, const char* fileName, int pointSize, const char* strippedName) {
    // A null buffer asks for the size alone, so a missing file or one of the wrong size is turned
    // down before anything is read.
    int size = FS_ReadFile(fileName, nullptr);
    if (size < LEGACY_FONT_MIN_SIZE || size > LEGACY_FONT_MAX_SIZE) return false;
    void* buffer = nullptr;
    size = FS_ReadFile(fileName, &buffer);
    if (!buffer || size < LEGACY_FONT_MIN_SIZE || size > LEGACY_FONT_MAX_SIZE) {
        if (buffer) FS_FreeFile(buffer);
        return false;
    }
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    auto* block = new glyphInfo_t[GLYPHS_PER_BLOCK]();
    int height = 0;
    for (int i = 0; i < GLYPHS_PER_BLOCK; ++i) {
        glyphInfo_t& glyph = block[i];
        // The records are copied byte for byte, so glyphInfo_t has to match the 80-byte record of
        // the file. The scale then follows at 256 x 80 = 20480.
        std::memcpy(&glyph, bytes + i * sizeof(glyphInfo_t), sizeof(glyphInfo_t));
        // The name comes from the file and is used as a C string below, so its end is forced.
        glyph.shaderName[sizeof(glyph.shaderName) - 1] = '\0';
        height = std::max(height, glyph.height);
    }
    float scale = 0;
    std::memcpy(&scale, bytes + GLYPHS_PER_BLOCK * sizeof(glyphInfo_t), sizeof(scale));
    FS_FreeFile(buffer);
    font.pointSize = pointSize;
    font.height = height;
    font.glyphScale = scale;
    std::snprintf(font.name, sizeof(font.name), "%s", strippedName);
    // Overwrites the shader handles stored in the file with those of this run.
    for (int i = 0; i < GLYPHS_PER_BLOCK; ++i) block[i].glyph = RE_RegisterShader(block[i].shaderName, RSF_NOMIP);
    // Only block 0 is filled and the face stays null, so R_LoadGlyphBlock turns other blocks into
    // emptyBlock and their characters show record 0.
    font.glyphBlock[0] = block;
    return true;
}

// Loads in steps, and each failure gives back what the earlier steps took. The caller resets the
// font's own fields.
bool LoadFreeTypeFont(fontInfo_t& font, const char* fontName, int pointSize, const char* strippedName) {
    if (!library) {
        Log::Warn(NO_FREETYPE);
        return false;
    }
    std::snprintf(font.name, sizeof(font.name), "%s", strippedName);
    // Cut to the same 64 bytes as FontFile::name, so that a long name still matches its stored
    // entry.
    char fileName[64];
    std::snprintf(fileName, sizeof(fileName), "%s", fontName);
    int length = 0;
    const unsigned char* data = AcquireFontFile(fileName, length);
    if (!data) return false;
    FT_Face face = nullptr;
    if (FT_New_Memory_Face(library, data, length, 0, &face) != 0) {
        Log::Warn(NO_FACE);
        R_ReleaseFontFile(data);
        return false;
    }
    // Sizes are in 1/64 point, and at 72 dpi a point is a pixel: size 24 passes 1536 and gives 24
    // pixels per em.
    if (FT_Set_Char_Size(face, pointSize * 64, pointSize * 64, 72, 72) != 0) {
        Log::Warn(NO_CHAR_SIZE);
        FT_Done_Face(face);
        R_ReleaseFontFile(data);
        return false;
    }
    font.face = face;
    font.faceData = data;
    font.pointSize = pointSize;
    font.glyphScale = 64.0f / static_cast<float>(pointSize);
    // y_scale is 16.16 fixed point and yields 1/64 pixels, hence the division by 65536 x 64 =
    // 4194304. At size 16 with 2048 units per em, y_scale is 32768; a face height of 2400 gives
    // 18.75 pixels, times the glyph scale of 4 makes 75.
    font.height = static_cast<int>(std::ceil(static_cast<double>(face->size->metrics.y_scale) * face->height / 4194304.0 *
                                             font.glyphScale));
    // Block 0 holds the replacement glyph. The face has to be set by now, as the block is rendered
    // from it.
    R_LoadGlyphBlock(&font, 0);
    return true;
}

} // namespace

// Widens the glyph's metrics to a whole-pixel box, shifts the outline into it and lets FreeType
// draw. The shift changes the slot's outline in place, so the glyph must be loaded again before
// another call.
bool R_RenderGlyph(FT_GlyphSlotRec_* slot, glyphInfo_t& glyph, std::vector<uint8_t>& bitmaps) {
    if (slot->format != FT_GLYPH_FORMAT_OUTLINE) {
        Log::Warn(NOT_OUTLINE);
        return false;
    }
    // Rounds 26.6 values down to a whole pixel, towards minus infinity: 70 becomes 64 and -10
    // becomes -64.
    auto floor64 = [](FT_Pos value) { return value & -64; };
    const FT_Glyph_Metrics& m = slot->metrics;
    // With bearing x 32, width 600, bearing y 700 and height 720, the box runs from 0 to 640 and
    // from -64 to 704: 10 pixels by 12 rows, with a pitch of 12. All-zero metrics still give a box
    // of 2 by 2, so a blank glyph can get a record and an advance.
    const FT_Pos left = floor64(m.horiBearingX - 1);
    const FT_Pos right = floor64(m.width + m.horiBearingX + 64);
    const FT_Pos top = floor64(m.horiBearingY + 64);
    const FT_Pos bottom = floor64(m.horiBearingY - m.height - 1);
    const FT_Pos width = (right - left) / 64;
    const FT_Pos rows = (top - bottom) / 64;
    const FT_Pos pitch = (width + 3) & ~FT_Pos(3);
    // A file from a pak decides these: nothing that could not fit an empty page is allocated.
    if (width <= 0 || rows <= 0 || pitch >= PAGE_ROOM || rows > PAGE_ROOM) return false;
    // Kept as an offset because resize may move the buffer.
    const std::size_t start = bitmaps.size();
    // The rasterizer only adds coverage, so the new rows start out zeroed.
    bitmaps.resize(start + static_cast<std::size_t>(pitch * rows), 0);
    FT_Bitmap bitmap{};
    bitmap.rows = static_cast<unsigned>(rows);
    bitmap.width = static_cast<unsigned>(width);
    // A positive pitch makes FreeType store the top row first, the order in which rows are copied
    // to the page.
    bitmap.pitch = static_cast<int>(pitch);
    bitmap.buffer = bitmaps.data() + start;
    bitmap.num_grays = 256;
    bitmap.pixel_mode = FT_PIXEL_MODE_GRAY;
    // Puts the bottom-left corner of the box at the origin, where the bitmap begins.
    FT_Outline_Translate(&slot->outline, -left, -bottom);
    if (FT_Outline_Get_Bitmap(library, &slot->outline, &bitmap) != 0) {
        bitmaps.resize(start);
        return false;
    }
    glyph.height = static_cast<int>(rows);
    glyph.top = static_cast<int>(m.horiBearingY >> 6) + 1;
    // Stays in 1/64 pixels, unlike height and top: the box above gives top 11 but bottom -64.
    glyph.bottom = static_cast<int>(bottom);
    glyph.pitch = static_cast<int>(pitch);
    return true;
}

// Works in two passes: the first renders the glyphs into one buffer and finds the tallest, the
// second packs them left to right in rows of that height. A full page goes to
// R_CreateGlyphBlockImages, and the packing starts again on the cleared page.
void R_LoadGlyphBlock(fontInfo_t* font, int blockIndex) {
    if (blockIndex < 0 || blockIndex >= GLYPH_BLOCKS || font->glyphBlock[blockIndex]) return;

    // Every bitmap of the block goes into one buffer; the rows each glyph takes there are known
    // only once the tallest glyph of the block is.
    constexpr std::size_t NOT_RENDERED = ~std::size_t(0);
    glyphInfo_t rendered[GLYPHS_PER_BLOCK] = {};
    std::size_t offsets[GLYPHS_PER_BLOCK];
    std::vector<uint8_t>& bitmaps = glyphBitmaps;
    bitmaps.clear();
    int maxHeight = 0;
    bool any = false;
    for (int i = 0; i < GLYPHS_PER_BLOCK; ++i) {
        // A marker of its own is needed, since 0 is the offset of the first bitmap.
        offsets[i] = NOT_RENDERED;
        if (!font->face) continue;
        // Record 0 of block 0 takes U+FFFD in place of code point 0. Elsewhere the block is the
        // high part: block 3, record 32 is 0x320.
        const FT_ULong codePoint = blockIndex == 0 && i == 0 ? REPLACEMENT_CHARACTER : static_cast<FT_ULong>(blockIndex * GLYPHS_PER_BLOCK + i);
        const FT_UInt index = FT_Get_Char_Index(font->face, codePoint);
        // Index 0 means the face lacks the character. Its record stays zero, so RE_GlyphChar falls
        // back to the replacement glyph.
        if (index == 0 || FT_Load_Glyph(font->face, index, FT_LOAD_DEFAULT) != 0) continue;
        const std::size_t offset = bitmaps.size();
        if (!R_RenderGlyph(font->face->glyph, rendered[i], bitmaps)) continue;
        offsets[i] = offset;
        // The advance is in 1/64 pixels; 640 gives 10, plus one pixel makes 11.
        rendered[i].xSkip = static_cast<int>(font->face->glyph->advance.x >> 6) + 1;
        maxHeight = std::max(maxHeight, rendered[i].height);
        any = true;
    }
    if (!any) {
        // A non-null entry marks the block as loaded, so it is not rendered again at each lookup.
        font->glyphBlock[blockIndex] = emptyBlock;
        return;
    }

    auto* block = new glyphInfo_t[GLYPHS_PER_BLOCK]();
    // Set before any page is finished, because R_CreateGlyphBlockImages is given only the font and
    // the block number to reach the records.
    font->glyphBlock[blockIndex] = block;
    std::vector<uint8_t>& page = glyphPage;
    // Grows on first use, with zeroed bytes; later blocks find the size right and the contents
    // already cleared.
    page.resize(static_cast<std::size_t>(GLYPH_PAGE_SIZE) * GLYPH_PAGE_SIZE);
    // Only the rows glyphs were copied to need clearing.
    auto clearRows = [&](int rows) {
        // The limit matters for a full page, where y has already moved past the last row: with a
        // tallest glyph of 30, y is 496 and the count is 527, more than the 512 rows there are.
        std::fill_n(page.begin(), static_cast<std::size_t>(std::min(rows, GLYPH_PAGE_SIZE)) * GLYPH_PAGE_SIZE, 0);
    };
    int x = 0, y = 0, pageNumber = 0, pageFirst = 0;
    bool pageUsed = false;
    for (int i = 0; i < GLYPHS_PER_BLOCK; ++i) {
        if (offsets[i] == NOT_RENDERED) continue;
        glyphInfo_t glyph = rendered[i];
        if (glyph.pitch >= PAGE_ROOM || maxHeight + 1 > PAGE_ROOM) continue;
        // With a pitch of 12 each glyph takes 13 columns, so 39 fit: the last starts at 494 and
        // ends at 506, and the next, at 507, opens a new row.
        if (x + glyph.pitch >= PAGE_ROOM) {
            x = 0;
            y += maxHeight + 1;
        }
        if (maxHeight + y + 1 > PAGE_ROOM) {
            // Glyph i is not on this page yet, so it is the exclusive end of the range here and
            // the first glyph of the next page.
            R_CreateGlyphBlockImages(font, blockIndex, pageNumber, pageFirst, i, page.data(), maxHeight + y + 1);
            clearRows(maxHeight + y + 1);
            x = y = 0;
            ++pageNumber;
            pageFirst = i;
        }
        for (int row = 0; row < glyph.height; ++row) {
            // Bitmap rows are pitch bytes apart, page rows 512, so they are copied one at a time.
            std::memcpy(page.data() + static_cast<std::size_t>(y + row) * GLYPH_PAGE_SIZE + x,
                        bitmaps.data() + offsets[i] + static_cast<std::size_t>(row) * glyph.pitch, static_cast<std::size_t>(glyph.pitch));
        }
        glyph.imageWidth = glyph.pitch;
        glyph.imageHeight = glyph.height;
        // Texture coordinates are fractions of the full 512 x 512 page.
        glyph.s = static_cast<float>(x) / GLYPH_PAGE_SIZE;
        glyph.t = static_cast<float>(y) / GLYPH_PAGE_SIZE;
        glyph.s2 = static_cast<float>(x + glyph.pitch) / GLYPH_PAGE_SIZE;
        glyph.t2 = static_cast<float>(y + glyph.height) / GLYPH_PAGE_SIZE;
        // Tells placed glyphs from the records in the page's range that were skipped.
        glyph.shaderName[0] = GLYPH_PLACED;
        block[i] = glyph;
        x += glyph.pitch + 1;
        pageUsed = true;
    }
    // Finishes the last page. After a full page the current glyph always goes onto the new one, so
    // that page is never blank.
    if (pageUsed) {
        R_CreateGlyphBlockImages(font, blockIndex, pageNumber, pageFirst, GLYPHS_PER_BLOCK, page.data(), maxHeight + y + 1);
        clearRows(maxHeight + y + 1);
    }
    // clear() would keep the capacity; assigning a new vector gives the memory back.
    if (bitmaps.capacity() > KEPT_BITMAP_BYTES) bitmaps = std::vector<uint8_t>();
}

// Looks for the font among the registered ones, then tries the legacy file for this size, then
// FreeType with the name as given.
fontInfo_t* RE_RegisterFont(const char* fontName, int pointSize) {
    R_SyncRenderThread();
    if (!fontName) return nullptr;
    // Also keeps the size from being zero where the glyph scale divides by it.
    if (pointSize < 1) pointSize = 12;
    char stripped[64];
    // Cuts at the first dot. At size 24, "main.ttf" looks for "fonts/main_24.dat", while "main",
    // having no extension, looks for "fonts/fontImage_24.dat".
    std::snprintf(stripped, sizeof(stripped), "%.*s", static_cast<int>(std::strcspn(fontName, ".")), fontName);
    char legacyName[128];
    if (strcasecmp(stripped, fontName) == 0) std::snprintf(legacyName, sizeof(legacyName), LEGACY_FILE, pointSize);
    else std::snprintf(legacyName, sizeof(legacyName), LEGACY_NAMED_FILE, stripped, pointSize);

    int free = -1;
    // The search goes on past a free slot, since the font may be registered in a later one. Names
    // compare without extension or case, so "main" and "Main.ttf" of one size share a slot.
    for (int i = 0; i < MAX_FONTS; ++i) {
        if (fontRefs[i] == 0) {
            if (free < 0) free = i;
            continue;
        }
        if (fonts[i].pointSize == pointSize && strcasecmp(fonts[i].name, stripped) == 0) {
            ++fontRefs[i];
            return &fonts[i];
        }
    }
    if (free < 0) {
        Log::Warn(TOO_MANY_FONTS);
        return nullptr;
    }
    fontInfo_t& font = fonts[free];
    font = fontInfo_t();
    // LoadLegacyFont returns false before it touches the font, so the FreeType attempt starts from
    // a blank one.
    if (!LoadLegacyFont(font, legacyName, pointSize, stripped) && !LoadFreeTypeFont(font, fontName, pointSize, stripped)) {
        FreeBlocks(font);
        font = fontInfo_t();
        return nullptr;
    }
    // Counted only after loading succeeded; until then the slot remains free.
    fontRefs[free] = 1;
    return &font;
}

void RE_UnregisterFont(fontInfo_t* font) {
    if (!font) {
        // Takes one reference from each slot, so a font registered twice stays loaded.
        for (int i = 0; i < MAX_FONTS; ++i) R_ReleaseFont(i);
        return;
    }
    int slot = SlotOf(font);
    if (slot >= 0) R_ReleaseFont(slot);
}

// Clears the result first, so an unknown or released font yields an all-zero glyph.
void RE_GlyphChar(fontInfo_t* font, int codePoint, glyphInfo_t* glyph) {
    if (!glyph) return;
    *glyph = glyphInfo_t();
    const int slot = SlotOf(font);
    if (slot < 0 || fontRefs[slot] == 0) return;
    int blockIndex = 0, index = 0;
    // Negative values, surrogates and values above 0x10FFFF are not characters; they keep block 0,
    // record 0 and never become a block index.
    const bool fallback = codePoint < 0 || (codePoint >= 0xD800 && codePoint <= 0xDFFF) || codePoint > 0x10FFFF ||
                          codePoint == REPLACEMENT_CHARACTER;
    if (!fallback) {
        // 0x20AC is record 0xAC of block 0x20.
        blockIndex = codePoint >> 8;
        index = codePoint & 0xFF;
    }
    R_LoadGlyphBlock(font, blockIndex);
    const glyphInfo_t* record = &font->glyphBlock[blockIndex][index];
    // No shader means that the glyph was not rendered or not placed. Block 0 is loaded first, as
    // the lookup so far may have touched only another block.
    if (record->glyph == 0) {
        R_LoadGlyphBlock(font, 0);
        record = &font->glyphBlock[0][0];
    }
    *glyph = *record;
}

void RE_Glyph(fontInfo_t* font, const char* text, glyphInfo_t* glyph) {
    // A null text counts as code point 0, whose record holds the replacement glyph in a FreeType
    // font.
    RE_GlyphChar(font, text ? Br_UTF8CodePoint(text) : 0, glyph);
}

bool R_InitFreeType() {
    // Slots a shutdown left referenced (registered more than once) start over; their faces died with
    // the library.
    for (int i = 0; i < MAX_FONTS; ++i) {
        FreeBlocks(fonts[i]);
        fonts[i] = fontInfo_t();
        fontRefs[i] = 0;
        fontFiles[i] = FontFile();
    }
    return FT_Init_FreeType(&library) == 0;
}

// Releases each font once while the library still exists, because closing a face needs it.
void R_DoneFreeType() {
    for (int i = 0; i < MAX_FONTS; ++i) R_ReleaseFont(i);
    // Fonts with references left keep their slot, but FT_Done_FreeType destroys their faces; the
    // null keeps a later release from closing them a second time.
    for (fontInfo_t& font : fonts) font.face = nullptr;
    if (library) FT_Done_FreeType(library);
    library = nullptr;
    glyphPage = std::vector<uint8_t>();
    glyphBitmaps = std::vector<uint8_t>();
}
