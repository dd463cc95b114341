// Lighting of bspwriter maps: internal and external lightmaps with their deluxe alternation and
// over-bright shift, RGBE files, the light grid with its hole filling, and the light modes.
#include <cmath>

#include "RendererFixture.h"
#include "WorldFixture.h"

namespace WorldTest {
namespace {

// A TGA of one colour.
std::string Tga(int width, int height, uint8_t r, uint8_t g, uint8_t b) {
    // The lambda ignores its coordinates, so each pixel gets the same colour and a test can tell
    // from a single texel which file was loaded.
    return BspWriter::EncodeTga(width, height, [=](int, int) { return std::array<uint8_t, 3>{r, g, b}; });
}

// Level 0 of the image as RGBA bytes.
std::vector<uint8_t> Texels(const Image* image) {
    glBindTexture(image->type, image->texnum);
    GLint w = 0, h = 0;
    // The size is asked of GL, so the buffer fits what was really uploaded. glGetTexImage takes no
    // buffer length and would write past a buffer sized too small.
    glGetTexLevelParameteriv(image->type, 0, GL_TEXTURE_WIDTH, &w);
    glGetTexLevelParameteriv(image->type, 0, GL_TEXTURE_HEIGHT, &h);
    std::vector<uint8_t> texels(static_cast<size_t>(w) * h * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(image->type, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    glBindTexture(image->type, 0);
    return texels;
}

// Two-room map with count lightmap pages in its lump, all of one colour. The tests that read
// texels back rely on the default 100, 50, 20 for their expected values.
BspWriter::BspData WithLightmaps(int count, uint8_t r = 100, uint8_t g = 50, uint8_t b = 20) {
    BspWriter::BspData d = BspWriter::Build(TwoRooms());
    d.lightmaps.assign(static_cast<size_t>(count) * LIGHTMAP_BYTES, 0);
    // Three bytes to a texel and no alpha. The writes at p + 1 and p + 2 stay in range because the
    // lump length is a multiple of three.
    for (size_t p = 0; p < d.lightmaps.size(); p += 3) {
        d.lightmaps[p] = r;
        d.lightmaps[p + 1] = g;
        d.lightmaps[p + 2] = b;
    }
    // The last lightmap differs, so a copy of the first is told apart from the bytes after the lump.
    if (count > 1) d.lightmaps.back() = 7;
    return d;
}

// A shift that pushes a channel past 255 scales all three down together instead of clamping each
// alone. With 2 bits, 100, 50, 20 become 400, 200, 80; scaled by 255 / 400 and cut to whole
// numbers that is 255, 127, 51. With 1 bit the largest is 200, so nothing is scaled. Black stays
// black at any shift, with no division by its zero maximum.
TEST_F(World, ShiftLightmapColorKeepsTheHue) {
    struct Case {
        int bits;
        std::array<uint8_t, 3> in, out;
    } cases[] = {
        {2, {100, 50, 20}, {255, 127, 51}},
        {1, {100, 50, 20}, {200, 100, 40}},
        {0, {100, 50, 20}, {100, 50, 20}},
        {3, {0, 0, 0}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        tr.mapOverBrightBits = c.bits;
        std::array<uint8_t, 3> rgb = c.in;
        R_ShiftLightmapColor(rgb.data());
        EXPECT_EQ(rgb, c.out) << c.bits;
    }
    // tr outlives the test, and the later light factor checks count on 2 bits.
    tr.mapOverBrightBits = 2;
}

// A lone page is uploaded twice, while three pages stay three. The duplicate must equal page 0 in
// every texel, which would fail if it were read from beyond the single page in the lump.
TEST_F(World, InternalLightmapsOneBecomesTwoCopies) {
    ASSERT_EQ(Load(WithLightmaps(1)), std::nullopt);
    ASSERT_EQ(renderState.lightmaps.size(), 2u);
    EXPECT_STREQ(renderState.lightmaps[1]->name, "_internalLightMap1");
    EXPECT_EQ(Texels(renderState.lightmaps[0]), Texels(renderState.lightmaps[1]));
    EXPECT_TRUE(renderState.worldLightMapping);
    EXPECT_EQ(renderState.worldLight, MAP);

    ASSERT_EQ(Load(WithLightmaps(3)), std::nullopt);
    ASSERT_EQ(renderState.lightmaps.size(), 3u);
    for (int i = 0; i < 3; i++) EXPECT_EQ(renderState.lightmaps[i]->name, "_internalLightMap" + std::to_string(i));

    // Legacy clamping shifts the texels at load; otherwise the shaders scale by the light factor.
    tr.legacyOverBrightClamping = true;
    ASSERT_EQ(Load(WithLightmaps(1)), std::nullopt);
    std::vector<uint8_t> texels = Texels(renderState.lightmaps[0]);
    // The page colour 100, 50, 20 after the 2-bit shift with its hue kept, plus an opaque alpha
    // that the lump doesn't carry.
    EXPECT_EQ((std::vector<uint8_t>(texels.begin(), texels.begin() + 4)), (std::vector<uint8_t>{255, 127, 51, 255}));
    // The brightness is already in the texels here, so a factor other than 1 would apply it twice.
    EXPECT_EQ(renderState.mapLightFactor, 1.0f);
    tr.legacyOverBrightClamping = false;
    ASSERT_EQ(Load(WithLightmaps(1)), std::nullopt);
    // Unshifted texels leave the shaders to multiply by 1 << 2 = 4, with 0.25 as its inverse.
    EXPECT_EQ(renderState.mapLightFactor, 4.0f);
    EXPECT_EQ(renderState.mapInverseLightFactor, 0.25f);
}

// With deluxe mapping the pages alternate, light on even numbers and direction on odd ones, so
// four pages make two of each and a surface's page number is halved: 0 stays 0 and 2 becomes 1.
// The value -1 means no lightmap and must stay as it is, since plain integer division would turn
// it into page 0.
TEST_F(World, DeluxeMappingSplitsLightmapsAndHalvesNumbers) {
    BspWriter::BspData d = WithLightmaps(4);
    d.entities = "{\n\"classname\" \"worldspawn\"\n\"deluxeMapping\" \"1\"\n}\n";
    for (int n : {0, 2, -1}) {
        dsurface_t face{};
        face.shaderNum = 0;
        face.fogNum = -1;
        face.surfaceType = MST_PLANAR;
        face.lightmapNum = n;
        // The third vector is the face normal, here straight up.
        face.lightmapVecs[2][2] = 1;
        d.surfaces.push_back(face);
    }
    ASSERT_EQ(Load(d), std::nullopt);
    EXPECT_EQ(renderState.lightmaps.size(), 2u);
    EXPECT_EQ(renderState.deluxemaps.size(), 2u);
    EXPECT_STREQ(renderState.deluxemaps[0]->name, "_internalLightMap1");
    const worldSurface_t* s = renderState.world->surfaces;
    // The patch and the soup of the two rooms are surfaces 0 and 1, so the added faces begin at 2.
    EXPECT_EQ(s[2].lightmapNum, 0);
    EXPECT_EQ(s[3].lightmapNum, 1);
    EXPECT_EQ(s[4].lightmapNum, -1);
    EXPECT_EQ(renderState.worldDeluxe, 2);
}

TEST_F(World, ExternalLightmapsComeFromTheMapFolder) {
    BspWriter::BspData d = BspWriter::Build(TwoRooms());
    std::string bsp = BspWriter::Serialize(d);
    // The files are given out of order and in mixed case. The list must come back sorted with the
    // upper-case extension accepted and the jpg left out, because a surface's lightmap number is a
    // position in this list.
    ASSERT_EQ(Load(bsp, {{"maps/test/lm_0001.tga", Tga(2, 2, 0, 255, 0)},
                         {"maps/test/LM_0000.TGA", Tga(2, 2, 255, 0, 0)},
                         {"maps/test/lm_0000.jpg", "not read"}}),
              std::nullopt);
    EXPECT_EQ(R_ListLightmapFiles("maps/test"), (std::vector<std::string>{"LM_0000.TGA", "lm_0001.tga"}));
    ASSERT_EQ(renderState.lightmaps.size(), 2u);
    EXPECT_EQ(Texels(renderState.lightmaps[0])[0], 255);
    EXPECT_EQ(Texels(renderState.lightmaps[1])[1], 255);

    d.entities = "{\n\"classname\" \"worldspawn\"\n\"deluxeMapping\" \"1\"\n}\n";
    // Each file's red value is its position plus one, so red 3 in the second lightmap shows that
    // a2 was taken and a1 went to the deluxe maps.
    ASSERT_EQ(Load(BspWriter::Serialize(d), {{"maps/test/a0.png.tga", Tga(1, 1, 1, 0, 0)},
                                             {"maps/test/a1.tga", Tga(1, 1, 2, 0, 0)},
                                             {"maps/test/a2.tga", Tga(1, 1, 3, 0, 0)},
                                             {"maps/test/a3.tga", Tga(1, 1, 4, 0, 0)}}),
              std::nullopt);
    ASSERT_EQ(renderState.lightmaps.size(), 2u);
    ASSERT_EQ(renderState.deluxemaps.size(), 2u);
    EXPECT_EQ(Texels(renderState.lightmaps[1])[0], 3);
    EXPECT_NE(std::string(renderState.deluxemaps[0]->name).find("a1"), std::string::npos);

    // No files: vertex lighting, with a warning.
    ASSERT_EQ(Load(bsp), std::nullopt);
    EXPECT_TRUE(lines.Contains("no lightmap files found"));
    EXPECT_FALSE(renderState.worldLightMapping);
    EXPECT_EQ(renderState.worldLight, VERTEX);
}

TEST_F(World, MoreLightmapsThanTheSortKeyHoldsAreCut) {
    std::vector<std::pair<std::string, std::string>> files;
    // Two files more than the 511 that the warning names. The zero padding makes the order by name
    // the same as the order by number.
    for (int i = 0; i < 513; i++) files.emplace_back(Str::Sprintf("maps/test/lm_%04d.tga", i), Tga(1, 1, 9, 9, 9));
    ASSERT_EQ(Load(BspWriter::Serialize(BspWriter::Build(TwoRooms())), files), std::nullopt);
    EXPECT_EQ(renderState.lightmaps.size(), static_cast<size_t>(MAX_LIGHTMAPS));
    EXPECT_TRUE(lines.Contains("only the first 511 are used"));
}

// The pixels after the header are raw floats in the machine's own byte order, three to a pixel,
// whatever the format name in the header suggests.
std::string Rgbe(const std::string& header, const std::vector<float>& floats) {
    std::string file = header;
    file.append(reinterpret_cast<const char*>(floats.data()), floats.size() * sizeof(float));
    return file;
}

TEST_F(World, RgbeFilesDecodeOrDrop) {
    // The first pixel fits in a byte and is kept. The second has a maximum of 1000, so it is
    // scaled by 255 / 1000: 1000 gives 255, 500 gives 127 after the cut, and the negative channel
    // ends at 0.
    rgbeImage_t image = R_DecodeRGBE("a.hdr", Rgbe("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 2 +X 1\n", {10, 20, 30, 1000, 500, -5}));
    EXPECT_EQ(image.width, 2);
    EXPECT_EQ(image.height, 1);
    EXPECT_EQ(image.pixels, (std::vector<uint8_t>{10, 20, 30, 255, 255, 127, 0, 255}));

    // The size must be positive and match the bytes that follow. A height of 0 would agree with an
    // empty body, so it needs its own test. Two by two pixels need twelve floats, not six. At
    // 2000000000 squared, times 12 bytes, the product exceeds 64 bits, so a wrapped result must
    // not pass for a small image.
    struct Case {
        std::string file, message;
    } cases[] = {
        {Rgbe("-Y 1 +X 1\n", {1, 1, 1}), "RGBE image 'b.hdr' has no format"},
        {Rgbe("FORMAT=32-bit_rle_rgbe\n-Y 0 +X 1\n", {}), "RGBE image 'b.hdr' has an invalid image size"},
        {Rgbe("FORMAT=32-bit_rle_rgbe\n-Y -4 +X 1\n", {1, 1, 1}), "RGBE image 'b.hdr' has an invalid image size"},
        {Rgbe("FORMAT=32-bit_rle_rgbe\n-Y 2 +X 2\n", {1, 1, 1, 1, 1, 1}), "RGBE image 'b.hdr' has an invalid image size"},
        {Rgbe("FORMAT=32-bit_rle_rgbe\n-Y 2000000000 +X 2000000000\n", {1, 1, 1}), "RGBE image 'b.hdr' has an invalid image size"},
        {"FORMAT=32-bit_rle_rgbe\n", "RGBE image 'b.hdr' has an invalid image size"},
    };
    for (const Case& c : cases) EXPECT_DROP(R_DecodeRGBE("b.hdr", c.file), c.message);

    lines.Clear();
    // Blanks around the equals sign are accepted, so the wrong number is read and warned about
    // before the missing format drops the file.
    EXPECT_DROP(R_DecodeRGBE("c.hdr", "FORMAT = 16-bit\n-Y 1 +X 1\n"), "RGBE image 'c.hdr' has no format");
    EXPECT_TRUE(lines.Contains("RGBE image 'c.hdr' has expected '32' but found '16' instead"));
}

// Grid points of the two-room map: bounds (-16, -16, -16) to (272, 144, 80) give 5 x 3 x 1 points.
constexpr int GRID_X = 5, GRID_Y = 3, GRID_Z = 1;

// The point count is the caller's, so a test can make a lump that doesn't match the map's bounds.
BspWriter::BspData WithGrid(int points) {
    BspWriter::BspData d = BspWriter::Build(TwoRooms());
    d.lightGrid.assign(static_cast<size_t>(points) * LIGHTGRID_POINT_BYTES, 0);
    for (int p = 0; p < points; p++) {
        uint8_t* g = &d.lightGrid[8 * p];
        g[0] = g[1] = g[2] = 100;  // ambient
        g[3] = g[4] = g[5] = 100;  // directed
        g[6] = 0;                  // straight up
        g[7] = 0;
    }
    return d;
}

TEST_F(World, LightGridDecodesFillsHolesAndFallsBack) {
    float point[3] = {64, 64, 0}, ambient[3], directed[3], direction[3];
    // No world is loaded yet, so the lookup reports 0 and there is nothing to sample.
    EXPECT_EQ(R_LightForPoint(point, ambient, directed, direction), 0);

    BspWriter::BspData d = WithGrid(GRID_X * GRID_Y * GRID_Z);
    // A black point among lit ones is filled from them.
    uint8_t* hole = &d.lightGrid[8 * (1 * GRID_X + 2)];
    // Column 2 of row 1 is point 7, in the middle of the 5 x 3 grid, so it has lit neighbours on
    // all four sides.
    std::fill(hole, hole + 8, 0);
    ASSERT_EQ(Load(d), std::nullopt);
    const world_t* w = renderState.world;
    ASSERT_EQ(w->numLightGridPoints, GRID_X * GRID_Y * GRID_Z);
    EXPECT_TRUE(lines.Contains("15 light grid points created"));
    // Points lie on multiples of the grid step, and the first multiple at or above -16 is 0 on
    // each axis.
    EXPECT_EQ(w->lightGridOrigin, (Vec3f{0, 0, 0}));
    const uint8_t* filled = w->lightGridData1 + 4 * (1 * GRID_X + 2);
    const uint8_t* lit = w->lightGridData1;
    EXPECT_EQ((std::vector<uint8_t>(filled, filled + 4)), (std::vector<uint8_t>(lit, lit + 4)));

    // The mean colour 100 with an even ambient share: both halves come back near 100 / 255.
    for (float x : {64.0f, 96.0f, 128.0f, -500.0f, 9999.0f}) {
        // The positions are a grid point, halfway between two, the filled hole, and far outside on
        // either side, where the lookup must hold to the edge of the grid.
        SCOPED_TRACE(x);
        point[0] = x;
        ASSERT_EQ(R_LightForPoint(point, ambient, directed, direction), 1);
        for (int c = 0; c < 3; c++) {
            EXPECT_NEAR(ambient[c], 100 / 255.0f, 0.01f);
            EXPECT_NEAR(directed[c], 100 / 255.0f, 0.01f);
        }
        EXPECT_NEAR(direction[2], 1, 0.01f);
    }
    EXPECT_NE(renderState.lightGrid1Image, nullptr);
    EXPECT_EQ(renderState.modelLight, GRID);

    // One point short of the 15 that the bounds ask for, so the lump is rejected whole and a grid
    // of one point takes its place.
    ASSERT_EQ(Load(WithGrid(14)), std::nullopt);
    EXPECT_TRUE(lines.Contains("light grid mismatch, default light grid used"));
    EXPECT_EQ(renderState.world->numLightGridPoints, 1);

    // A grid size of 0 keeps the default size rather than dividing by it.
    BspWriter::BspData zero = WithGrid(GRID_X * GRID_Y * GRID_Z);
    zero.entities = "{\n\"classname\" \"worldspawn\"\n\"gridsize\" \"0 64 -1\"\n}\n";
    ASSERT_EQ(Load(zero), std::nullopt);
    // Still 15, the count of the default step, so the lump matches and is used.
    EXPECT_EQ(renderState.world->numLightGridPoints, 15);

    // A grid finer than a 3D texture can hold falls back to the default grid, whatever its lump says.
    zero.entities = "{\n\"classname\" \"worldspawn\"\n\"gridsize\" \"0.01 0.01 0.01\"\n}\n";
    // The x bounds alone span 288 units, or 28800 steps of 0.01.
    ASSERT_EQ(Load(zero), std::nullopt);
    EXPECT_TRUE(lines.Contains("default light grid used"));
    EXPECT_EQ(renderState.world->numLightGridPoints, 1);
}

} // namespace
} // namespace WorldTest
