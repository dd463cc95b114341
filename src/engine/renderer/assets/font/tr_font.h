// Shared by the renderer's font code, its start-up and export table, and its tests: font
// registration, glyph lookup and glyph pages.
#pragma once

#include <cstdint>
#include <vector>

#include "renderer/Font.h"

struct FT_GlyphSlotRec_;

constexpr int MAX_FONTS = 16;
constexpr int GLYPH_PAGE_SIZE = 512;
constexpr int GLYPHS_PER_BLOCK = 256;
// First byte of a glyph's shaderName while it waits on the page being filled for its page's shader.
constexpr char GLYPH_PLACED = 1;
// Legacy ".dat" files: 256 records and the scale, then at most 64 bytes of font name.
constexpr int LEGACY_FONT_MIN_SIZE = 256 * 80 + 5;
constexpr int LEGACY_FONT_MAX_SIZE = 256 * 80 + 4 + 64;

// A slot for the font and size, shared with earlier registrations of both; null with a warning.
fontInfo_t* RE_RegisterFont(const char* fontName, int pointSize);
// Releases that font, or with null every registered font once.
void RE_UnregisterFont(fontInfo_t* font);
// The glyph of the first UTF-8 character of the text.
void RE_Glyph(fontInfo_t* font, const char* text, glyphInfo_t* glyph);
// The glyph of a code point, the replacement glyph (record 0 of block 0) when it has none.
void RE_GlyphChar(fontInfo_t* font, int codePoint, glyphInfo_t* glyph);

// Renders the glyph loaded in the slot into an 8-bit bitmap appended to bitmaps and fills its
// height, top, bottom and pitch; false, with bitmaps as they were, when it is no outline or could
// not fit an empty glyph page.
bool R_RenderGlyph(FT_GlyphSlotRec_* slot, glyphInfo_t& glyph, std::vector<uint8_t>& bitmaps);
// Renders the 256 glyphs of a block onto glyph pages; nothing for a loaded or out-of-range block.
void R_LoadGlyphBlock(fontInfo_t* font, int block);
// Turns the glyphs [first, end) of the block placed on the 512 x 512 page into the page's image
// (named after the font, block, page and size) and its shader.
void R_CreateGlyphBlockImages(fontInfo_t* font, int block, int page, int first, int end, const uint8_t* pixels,
                              int usedHeight);
// The height of a glyph page image for the rows used: 512 from 255 on, else the largest power of
// two from 2 to 256 whose half less one does not exceed them.
int R_GlyphPageHeight(int usedHeight);

bool R_InitFreeType();
void R_DoneFreeType();
