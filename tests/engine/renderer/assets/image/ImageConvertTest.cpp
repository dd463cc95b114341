// The pure steps of the upload: size rules, resampling, renormalisation, BC5 to BC3 and lightmap shifts.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "renderer/assets/image/tr_image.h"

namespace {

// Runs R_ImageUploadSize over a table of rules. In each row the expected levels and skip add up to
// the supplied mips, as a reduction works by leaving out leading levels.
TEST(ImageSizeRules, ReductionsGiveTheStatedSizesAndLevels) {
    ImageSizeRules screen;
    screen.vidWidth = 1920;
    screen.vidHeight = 1080;
    screen.maxTextureSize = 16384;
    screen.maxCubeMapTextureSize = 16384;
    // Changes a copy of the screen rules, so a row differs from them only in what it sets and no
    // row affects the next.
    auto with = [&](auto change) { ImageSizeRules r = screen; change(r); return r; };
    ImageParams none;
    ImageParams min512;
    min512.minDimension = 512;
    ImageParams max256;
    max256.maxDimension = 256;

    // The fields up to rules are the input. outW, outH, levels and skip are the expected result,
    // skip being the number of leading levels left out.
    struct Case { const char* what; int w, h, mips; uint32_t bits; ImageParams params; ImageSizeRules rules; int outW, outH, levels, skip; };
    // With a minimum of 512, picmip 3 stops at 512 after two halvings instead of reaching 256.
    // With three levels supplied, picmip 5 drops only two, since one must remain. The GL limits
    // shrink a picture that has a single level, so there the size changes while skip stays 0.
    const Case cases[] = {
        {"one level is never reduced", 2048, 2048, 1, 0, none, with([](auto& r) { r.picMip = 1; }), 2048, 2048, 1, 0},
        {"picmip 1 drops a level", 2048, 2048, 12, 0, none, with([](auto& r) { r.picMip = 1; }), 1024, 1024, 11, 1},
        {"fit-screen 1 stays above the screen", 4096, 4096, 13, IF_FITSCREEN, none, screen, 2048, 2048, 12, 1},
        {"fit-screen 2 goes below it", 4096, 4096, 13, IF_FITSCREEN, none, with([](auto& r) { r.imageFitScreen = 2; }), 1024, 1024, 11, 2},
        {"fit-screen exactly the screen", 3840, 1000, 5, IF_FITSCREEN, none, with([](auto& r) { r.vidWidth = 1920; }), 1920, 500, 4, 1},
        {"minimum dimension stops picmip", 2048, 2048, 12, 0, min512, with([](auto& r) { r.picMip = 3; }), 512, 512, 10, 2},
        {"material maximum", 1024, 512, 11, 0, max256, screen, 256, 128, 9, 2},
        {"ignored maximum", 1024, 512, 11, 0, max256, with([](auto& r) { r.ignoreMaterialMaxDimension = true; }), 1024, 512, 11, 0},
        {"cvar maximum", 1024, 1024, 11, 0, none, with([](auto& r) { r.imageMaxDimension = 128; }), 128, 128, 8, 3},
        {"no picmip", 2048, 2048, 12, IF_NOPICMIP, none, with([](auto& r) { r.picMip = 2; }), 2048, 2048, 12, 0},
        {"replaced minimum without maximum", 2048, 2048, 12, 0, min512, with([](auto& r) { r.picMip = 3; r.replaceMinDimensionWithMax = true; }), 2048, 2048, 12, 0},
        {"GL limit halves both sides", 8192, 2048, 1, 0, none, with([](auto& r) { r.maxTextureSize = 4096; }), 4096, 1024, 1, 0},
        {"cube limit", 1024, 1024, 1, 0, none, with([](auto& r) { r.maxCubeMapTextureSize = 256; }), 256, 256, 1, 0},
        {"levels run out", 64, 16, 3, 0, none, with([](auto& r) { r.picMip = 5; }), 16, 4, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cube flag hangs on the text of the row, so renaming that row would turn it into a
        // test of a flat image.
        bool cube = std::string(c.what) == "cube limit";
        UploadSize size = R_ImageUploadSize(c.w, c.h, c.mips, c.bits, cube, c.params, c.rules);
        EXPECT_EQ(size.width, c.outW);
        EXPECT_EQ(size.height, c.outH);
        EXPECT_EQ(size.levels, c.levels);
        EXPECT_EQ(size.skip, c.skip);
    }

    UploadSize off = R_ImageUploadSize(4096, 4096, 13, IF_FITSCREEN, false, none, with([](auto& r) { r.imageFitScreen = 0; }));
    // With fit-screen switched off the flag is replaced by IF_NOPICMIP in the returned bits, and
    // the full size is kept.
    EXPECT_EQ(off.bits, static_cast<uint32_t>(IF_NOPICMIP));
    EXPECT_EQ(off.width, 4096);
}

TEST(ImageConvert, BC5BecomesBC3WithRedInAlpha) {
    // Green all 252 (endpoints 252, 252, every index 0).
    byte flat[16] = {10, 20, 1, 2, 3, 4, 5, 6, 252, 252, 0, 0, 0, 0, 0, 0};
    byte out[16];
    R_TranscodeBC5ToBC3(flat, out);
    // The red half of BC5 has the same layout as the alpha half of BC3, so it is carried over byte
    // for byte.
    EXPECT_EQ(std::memcmp(out, flat, 8), 0);
    const uint16_t c0 = out[8] | out[9] << 8, c1 = out[10] | out[11] << 8;
    // Red is full at 31, blue is 0 and green has six bits: 255 >> 2 is 63 and 251 >> 2 is 62,
    // which expand back to 255 and 251, the endpoints around 252.
    EXPECT_EQ(c0, 31 << 11 | (255 >> 2) << 5);
    EXPECT_EQ(c1, 31 << 11 | (251 >> 2) << 5);
    // 252 lies between the low endpoint (251) and the middle (253): index 3 everywhere.
    for (int i = 12; i < 16; i++) EXPECT_EQ(out[i], 0xFF);

    // A ramp: texel i takes index i % 8 of the 8-value palette from 255 down to 0.
    byte ramp[16] = {0, 0, 0, 0, 0, 0, 0, 0, 255, 0};
    uint64_t indices = 0;
    // Sixteen indices of three bits fill 48 bits, stored low byte first in bytes 10 to 15. The
    // first endpoint is greater than the second, which selects the 8-value palette with 255 at
    // index 0 and 0 at index 1.
    for (int i = 0; i < 16; i++) indices |= static_cast<uint64_t>(i % 8) << (3 * i);
    for (int i = 0; i < 6; i++) ramp[10 + i] = static_cast<byte>(indices >> (8 * i));
    R_TranscodeBC5ToBC3(ramp, out);
    // lo 0, hi 255, inset 31: a = 28, b = 224.
    EXPECT_EQ(out[8] | out[9] << 8, 31 << 11 | ((224 | 3) >> 2) << 5);
    EXPECT_EQ(out[10] | out[11] << 8, 31 << 11 | (28 >> 2) << 5);
    // Two bits per texel with texel 0 lowest, so the checks below look at the texels holding 255
    // and 0.
    const uint32_t codes = out[12] | out[13] << 8 | out[14] << 16 | static_cast<uint32_t>(out[15]) << 24;
    EXPECT_EQ(codes & 3, 0u);          // 255 is above t0
    EXPECT_EQ((codes >> 2) & 3, 1u);   // 0 is at or below t1
}

TEST(ImageConvert, ResamplerAveragesFourSamples) {
    // 4x2 to 2x1: each destination texel averages a 2x2 box.
    std::vector<byte> in = {0, 0, 0, 0,  4, 8, 12, 16,  100, 100, 100, 100,  200, 200, 200, 200,
                            8, 8, 8, 8,  12, 0, 4, 0,   50, 50, 50, 50,     150, 150, 150, 150};
    std::vector<byte> out(2 * 4);
    R_ResampleTexture(in.data(), 4, 2, out.data(), 2, 1, false);
    // The first red value is (0 + 4 + 8 + 12) / 4 = 6, and the second texel is (100 + 200 + 50 +
    // 150) / 4 = 125 in each channel.
    EXPECT_EQ(out, (std::vector<byte>{6, 4, 6, 6, 125, 125, 125, 125}));

    // Wider than 2048 texels: the column tables follow the destination.
    std::vector<byte> wide(4096 * 4), wider(8192 * 4);
    // The value wraps every 256 texels. The last source texel, 4095, holds 255, and the last
    // destination texel must sample it.
    for (size_t i = 0; i < wide.size(); i++) wide[i] = static_cast<byte>(i / 4);
    R_ResampleTexture(wide.data(), 4096, 1, wider.data(), 8192, 1, false);
    EXPECT_EQ(wider[8191 * 4], 255);

    // Normal maps: opposite vectors cancel into the flat normal.
    std::vector<byte> normals = {255, 128, 128, 0, 1, 128, 128, 0, 255, 128, 128, 0, 1, 128, 128, 0};
    std::vector<byte> flat(4);
    // A byte of 255 stands for +1 and 1 for -1 around 128, so the sum has no direction to
    // normalise. Alpha comes out as 255 although the input has 0.
    R_ResampleTexture(normals.data(), 2, 2, flat.data(), 1, 1, true);
    EXPECT_EQ(flat, (std::vector<byte>{128, 128, 255, 255}));
}

TEST(ImageConvert, RenormalisationAndLightmapShift) {
    std::vector<byte> texels = {255, 255, 128, 7, 128, 128, 128, 9, 255, 128, 128, 1};
    R_RenormalizeTexels(texels.data(), 3);
    // (1, 1, 0) shortens to 0.707 on both axes, and 0.707 * 127 + 128 rounds to 218. The zero
    // vector in the middle stays as it is, and alpha is kept throughout.
    EXPECT_EQ(texels, (std::vector<byte>{218, 218, 128, 7, 128, 128, 128, 9, 255, 128, 128, 1}));

    std::vector<byte> light = {10, 20, 30, 255, 100, 200, 50, 255};
    R_ShiftLightmapPixels(light.data(), 2, 1, IF_LIGHTMAP, 2);
    // Two bits multiply by 4. The second texel would become 400, 800, 200, so it is scaled by 255
    // / 800 to 127, 255, 63, which keeps its hue where clamping each channel would not.
    EXPECT_EQ(light, (std::vector<byte>{40, 80, 120, 255, 127, 255, 63, 255}));

    // BC3: only the colour endpoints in bytes 8-11 change; BC5 stays.
    byte bc3[16] = {1, 2, 3, 4, 5, 6, 7, 8, 0x41, 0x08, 0x41, 0x08, 9, 9, 9, 9};
    byte before[16];
    std::memcpy(before, bc3, 16);
    R_ShiftLightmapPixels(bc3, 4, 4, IF_BC3, 1);
    EXPECT_EQ(std::memcmp(bc3, before, 8), 0);
    // 0x0841 holds red 1, green 2 and blue 1 in 5-6-5 bits, so doubling gives 2, 4 and 2.
    EXPECT_EQ(bc3[8] | bc3[9] << 8, 2 << 11 | 4 << 5 | 2);   // (8, 8, 8) doubled
    EXPECT_EQ(std::memcmp(bc3 + 12, before + 12, 4), 0);
    // The saved copy still has the original bytes and now serves as BC5 input, where bytes 8 to 11
    // are not colour endpoints and must not be shifted.
    R_ShiftLightmapPixels(before, 4, 4, IF_BC5, 1);
    EXPECT_EQ(before[8], 0x41);
}

} // namespace
