// Draws the legacy console character set: bigchars FONT.ttf OUT.tga WHITE.tga
// OUT.tga: 128 x 256 RGBA, cell (c % 16, c / 16) holds the Latin-1 character c in 8 x 16 pixels, white
// with the glyph's coverage as alpha, baseline 12 pixels down the cell. WHITE.tga: 8 x 8 opaque white.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int CELL_W = 8, CELL_H = 16, BASELINE = 12;
constexpr int WIDTH = 16 * CELL_W, HEIGHT = 16 * CELL_H;

// Uncompressed true-colour TGA, rows from the top.
bool WriteTga(const char* path, int width, int height, const std::vector<uint8_t>& rgba) {
    uint8_t header[18] = {};
    header[2] = 2;
    header[12] = static_cast<uint8_t>(width & 0xff);
    header[13] = static_cast<uint8_t>(width >> 8);
    header[14] = static_cast<uint8_t>(height & 0xff);
    header[15] = static_cast<uint8_t>(height >> 8);
    header[16] = 32;
    header[17] = 0x28;  // 8 alpha bits, origin top left
    std::FILE* file = std::fopen(path, "wb");
    if (!file) return false;
    std::fwrite(header, 1, sizeof(header), file);
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
        const uint8_t bgra[4] = {rgba[i + 2], rgba[i + 1], rgba[i], rgba[i + 3]};
        std::fwrite(bgra, 1, 4, file);
    }
    return std::fclose(file) == 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: bigchars FONT.ttf OUT.tga WHITE.tga\n");
        return 2;
    }
    FT_Library library;
    FT_Face face;
    if (FT_Init_FreeType(&library) || FT_New_Face(library, argv[1], 0, &face)) {
        std::fprintf(stderr, "bigchars: cannot read the font %s\n", argv[1]);
        return 1;
    }
    FT_Set_Pixel_Sizes(face, 0, 13);
    std::vector<uint8_t> image(WIDTH * HEIGHT * 4, 0);
    for (int c = 33; c < 256; c++) {
        if (c >= 127 && c < 161) continue;  // controls have no picture
        if (FT_Load_Char(face, c, FT_LOAD_RENDER | FT_LOAD_TARGET_NORMAL)) continue;
        const FT_Bitmap& bitmap = face->glyph->bitmap;
        int cellX = (c % 16) * CELL_W, cellY = (c / 16) * CELL_H;
        int left = face->glyph->bitmap_left, top = BASELINE - face->glyph->bitmap_top;
        for (unsigned row = 0; row < bitmap.rows; row++) {
            for (unsigned column = 0; column < bitmap.width; column++) {
                int x = left + static_cast<int>(column), y = top + static_cast<int>(row);
                if (x < 0 || x >= CELL_W || y < 0 || y >= CELL_H) continue;
                uint8_t* pixel = &image[((cellY + y) * WIDTH + cellX + x) * 4];
                pixel[0] = pixel[1] = pixel[2] = 255;
                pixel[3] = bitmap.buffer[row * bitmap.pitch + column];
            }
        }
    }
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    std::vector<uint8_t> white(8 * 8 * 4, 255);
    if (!WriteTga(argv[2], WIDTH, HEIGHT, image) || !WriteTga(argv[3], 8, 8, white)) {
        std::fprintf(stderr, "bigchars: cannot write the images\n");
        return 1;
    }
    return 0;
}
