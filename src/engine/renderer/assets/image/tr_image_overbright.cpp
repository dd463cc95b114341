// The legacy over-bright shift of lightmap texels and block-compressed colour endpoints.
#include "renderer/assets/image/tr_image.h"

#include <algorithm>

// Shifts lightmap colours left without changing their hue: when a channel passes 255, all three
// are scaled so that the largest lands on 255. R_ShiftLightmapPixels walks the data by the image's
// format bits, and both of its paths, raw texels and 565 endpoints, end in this shift of three
// bytes. With shift 1, (200, 100, 50) becomes (400, 200, 100) and then (255, 127, 63).
void R_ShiftColorBits(byte* rgb, int shift) {
    if (shift <= 0) return;
    int r = rgb[0] << shift, g = rgb[1] << shift, b = rgb[2] << shift;
    int largest = std::max({r, g, b});
    if (largest > 255) {
        r = r * 255 / largest;
        g = g * 255 / largest;
        b = b * 255 / largest;
    }
    rgb[0] = static_cast<byte>(r);
    rgb[1] = static_cast<byte>(g);
    rgb[2] = static_cast<byte>(b);
}

// Widening multiplies by 8 or 4 and leaves the low bits zero, so a zero shift packs back to the
// same value.
void R_ShiftLightmapColor565(byte* endpoints, int overBrightBits) {
    for (int i = 0; i < 2; i++) {
        byte* p = endpoints + 2 * i;
        const int color = p[0] | p[1] << 8;
        byte rgb[3] = {static_cast<byte>((color >> 11) * 8), static_cast<byte>(((color >> 5) & 63) * 4),
                       static_cast<byte>((color & 31) * 8)};
        R_ShiftColorBits(rgb, overBrightBits);
        const int packed = (rgb[0] / 8) << 11 | (rgb[1] / 4) << 5 | rgb[2] / 8;
        p[0] = static_cast<byte>(packed);
        p[1] = static_cast<byte>(packed >> 8);
    }
}

void R_ShiftLightmapPixels(byte* data, int width, int height, uint32_t bits, int overBrightBits) {
    // Partial blocks count as whole ones: 5x5 pixels take 2x2 blocks.
    const size_t blocks = static_cast<size_t>((width + 3) / 4) * ((height + 3) / 4);
    if (bits & IF_BC1) {
        for (size_t i = 0; i < blocks; i++) R_ShiftLightmapColor565(data + 8 * i, overBrightBits);
    } else if (bits & (IF_BC2 | IF_BC3)) {
        // The colour half follows the 8 bytes of alpha.
        for (size_t i = 0; i < blocks; i++) R_ShiftLightmapColor565(data + 16 * i + 8, overBrightBits);
    } else if (!(bits & (IF_BC4 | IF_BC5))) {
        // BC4 and BC5 data stay untouched. Texels are four bytes apart and the fourth is left
        // alone.
        const size_t texels = static_cast<size_t>(width) * height;
        for (size_t i = 0; i < texels; i++) R_ShiftColorBits(data + 4 * i, overBrightBits);
    }
}
