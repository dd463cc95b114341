// Draws the printable ASCII characters of a monospaced font into a legacy character set: a 16 x 16
// grid of 8 x 16 cells (character c in column c % 16, row c / 16), white with the glyph's coverage as
// alpha, written as a 32-bit TGA with its first row at the top: charset FONT.ttf OUT.tga
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

namespace {

constexpr int CELL_WIDTH = 8;
constexpr int CELL_HEIGHT = 16;
constexpr int WIDTH = 16 * CELL_WIDTH;
constexpr int HEIGHT = 16 * CELL_HEIGHT;
constexpr int PIXEL_SIZE = 13;  // an advance of 8 pixels in DejaVu Sans Mono
constexpr int BASELINE = 12;    // from the top of the cell, leaving room for descenders

// Coverage of the glyph, clipped to its cell.
void DrawGlyph(const FT_GlyphSlot glyph, int cell, std::vector<uint8_t>& alpha) {
    const FT_Bitmap& bitmap = glyph->bitmap;
    int cellX = (cell % 16) * CELL_WIDTH, cellY = (cell / 16) * CELL_HEIGHT;
    for (unsigned row = 0; row < bitmap.rows; row++) {
        int y = BASELINE - glyph->bitmap_top + int(row);
        if (y < 0 || y >= CELL_HEIGHT) continue;
        for (unsigned column = 0; column < bitmap.width; column++) {
            int x = glyph->bitmap_left + int(column);
            if (x < 0 || x >= CELL_WIDTH) continue;
            alpha[size_t(cellY + y) * WIDTH + cellX + x] = bitmap.buffer[row * bitmap.pitch + column];
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: charset FONT.ttf OUT.tga\n");
        return 2;
    }
    FT_Library library;
    FT_Face face;
    if (FT_Init_FreeType(&library) != 0 || FT_New_Face(library, argv[1], 0, &face) != 0) {
        std::fprintf(stderr, "charset: cannot read the font %s\n", argv[1]);
        return 1;
    }
    FT_Set_Pixel_Sizes(face, 0, PIXEL_SIZE);
    std::vector<uint8_t> alpha(size_t(WIDTH) * HEIGHT, 0);
    for (int c = '!'; c <= '~'; c++) {
        if (FT_Load_Char(face, FT_ULong(c), FT_LOAD_RENDER) != 0) {
            std::fprintf(stderr, "charset: the font has no glyph for '%c'\n", c);
            return 1;
        }
        DrawGlyph(face->glyph, c, alpha);
    }
    FT_Done_Face(face);
    FT_Done_FreeType(library);

    std::string tga(18, '\0');
    tga[2] = 2;  // uncompressed true colour
    tga[12] = char(WIDTH & 0xff);
    tga[13] = char(WIDTH >> 8);
    tga[14] = char(HEIGHT & 0xff);
    tga[15] = char(HEIGHT >> 8);
    tga[16] = 32;
    tga[17] = 0x28;  // 8 alpha bits, first row at the top
    for (uint8_t a : alpha) {
        tga.append(3, char(0xff));  // white; SetColor tints it
        tga += char(a);
    }

    std::FILE* file = std::fopen(argv[2], "wb");
    if (!file) {
        std::perror(argv[2]);
        return 1;
    }
    bool written = std::fwrite(tga.data(), 1, tga.size(), file) == tga.size();
    if (std::fclose(file) != 0 || !written) {
        std::perror(argv[2]);
        return 1;
    }
    return 0;
}
