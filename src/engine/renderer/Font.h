// Fonts and glyphs as the client and the cgame read them: the 80-byte glyph record (also the record
// layout of legacy ".dat" font files) and a font slot of the renderer's sixteen.
#pragma once

struct FT_FaceRec_;

struct glyphInfo_t {
    int height;        // rows of the glyph bitmap
    int top;           // pixels above the baseline, plus 1
    int bottom;        // bottom of the bitmap, 26.6 fixed point
    int pitch;         // bytes per bitmap row
    int xSkip;         // advance in pixels, plus 1
    int imageWidth;    // the glyph's rectangle on its page
    int imageHeight;
    float s, t, s2, t2;
    int glyph;         // shader handle of the glyph page; 0 = no glyph
    char shaderName[32];
};
static_assert(sizeof(glyphInfo_t) == 80, "the record layout of legacy font files");
using GlyphInfo = glyphInfo_t;

constexpr int GLYPH_BLOCKS = 0x110000 / 256;   // blocks of 256 code points up to U+10FFFF

struct fontInfo_t {
    FT_FaceRec_* face;                        // null for legacy fonts
    const unsigned char* faceData;            // the font file the face reads, shared with other sizes
    glyphInfo_t* glyphBlock[GLYPH_BLOCKS];    // null until loaded
    int pointSize;
    int height;                               // line height in pixels
    float glyphScale;
    char name[64];
};
using Font = fontInfo_t;
