// Fonts: DejaVu Sans (fonts-dejavu-core) and legacy ".dat" files read from a pak, glyph pages
// uploaded under llvmpipe and read back.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "assets/shade/ShaderGL.h"
#include "filesystem/FileSystem.h"
#include "renderer/assets/font/tr_font.h"

namespace {

const char DEJAVU[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

class FontGLTest : public ShaderTest::Shaders {
protected:
    void SetUp() override {
        ShaderTest::Shaders::SetUp();
        ASSERT_TRUE(R_InitFreeType());
    }
    void TearDown() override {
        R_DoneFreeType();
        ShaderTest::Shaders::TearDown();
    }
    void StartWith(std::map<std::string, std::string> files) {
        std::string face = ImageTest::ReadBytes(DEJAVU);
        ASSERT_FALSE(face.empty()) << DEJAVU;
        files["fonts/DejaVuSans.ttf"] = face;
        Start(files);
    }
    static bool Same(const glyphInfo_t& a, const glyphInfo_t& b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }
    static glyphInfo_t Glyph(fontInfo_t* font, int codePoint) {
        glyphInfo_t glyph;
        RE_GlyphChar(font, codePoint, &glyph);
        return glyph;
    }
    static const Image* FindImage(const std::string& name) {
        for (const Image* image : images)
            if (name == image->name) return image;
        return nullptr;
    }
};

TEST_F(FontGLTest, AFaceRendersItsFirstBlockOntoANamedGlyphPage) {
    StartWith({});
    fontInfo_t* font = RE_RegisterFont("fonts/DejaVuSans.ttf", 16);
    ASSERT_NE(font, nullptr);
    EXPECT_STREQ(font->name, "fonts/DejaVuSans");
    EXPECT_EQ(font->pointSize, 16);
    EXPECT_FLOAT_EQ(font->glyphScale, 4.0f);
    EXPECT_GT(font->height, 16 * 4);
    const Image* page = FindImage("fonts/DejaVuSans_0_0_16.png");
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->width, 512);

    glyphInfo_t a = Glyph(font, 'A'), g = Glyph(font, 'g');
    ASSERT_NE(a.glyph, 0);
    EXPECT_STREQ(a.shaderName, "fonts/DejaVuSans_0_0_16.png");
    EXPECT_EQ(a.glyph, g.glyph);
    EXPECT_EQ(a.imageWidth, a.pitch);
    EXPECT_EQ(a.pitch % 4, 0);
    // DejaVu's hinted advances at 16 pixels per em, plus 1: A 11 pixels, g 10.
    EXPECT_EQ(a.xSkip, 12);
    EXPECT_EQ(g.xSkip, 11);
    EXPECT_LT(g.bottom, 0);   // the descender
    EXPECT_GT(a.top, 10);

    // The page holds the glyph's coverage inside its rectangle.
    std::vector<byte> texels = ReadBack(page);
    const int x0 = static_cast<int>(a.s * 512 + 0.5f), x1 = static_cast<int>(a.s2 * 512 + 0.5f);
    const int y0 = static_cast<int>(a.t * page->height + 0.5f), y1 = static_cast<int>(a.t2 * page->height + 0.5f);
    ASSERT_LT(x0, x1);
    ASSERT_LT(y0, y1);
    int covered = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) covered += texels[(static_cast<std::size_t>(y) * 512 + x) * 4 + 3] > 128;
    EXPECT_GT(covered, 20);

    // The same font again shares the slot; the second release frees it.
    EXPECT_EQ(RE_RegisterFont("fonts/DejaVuSans.ttf", 16), font);
    RE_UnregisterFont(font);
    EXPECT_NE(Glyph(font, 'A').glyph, 0);
    RE_UnregisterFont(font);
    EXPECT_EQ(Glyph(font, 'A').glyph, 0);
}

TEST_F(FontGLTest, RegisteringAgainFillsTheSamePageImage) {
    StartWith({});
    fontInfo_t* font = RE_RegisterFont("fonts/DejaVuSans.ttf", 16);
    ASSERT_NE(font, nullptr);
    const glyphInfo_t first = Glyph(font, 'A');
    const Image* page = FindImage("fonts/DejaVuSans_0_0_16.png");
    ASSERT_NE(page, nullptr);
    const std::vector<byte> texels = ReadBack(page);
    const std::size_t count = images.size();
    RE_UnregisterFont(font);

    // The page's shader outlives the font and keeps drawing with the first image, so a second
    // registration must fill that one instead of adding another.
    for (int again = 0; again < 3; ++again) {
        font = RE_RegisterFont("fonts/DejaVuSans.ttf", 16);
        ASSERT_NE(font, nullptr);
        EXPECT_TRUE(Same(Glyph(font, 'A'), first));
        RE_UnregisterFont(font);
    }
    EXPECT_EQ(images.size(), count);
    EXPECT_EQ(FindImage("fonts/DejaVuSans_0_0_16.png"), page);
    EXPECT_EQ(ReadBack(page), texels);
}

TEST_F(FontGLTest, CodePointsWithoutAGlyphGetTheReplacementGlyph) {
    StartWith({});
    fontInfo_t* font = RE_RegisterFont("fonts/DejaVuSans.ttf", 12);
    ASSERT_NE(font, nullptr);
    const glyphInfo_t replacement = font->glyphBlock[0][0];
    ASSERT_NE(replacement.glyph, 0);   // DejaVu has U+FFFD
    for (int codePoint : {0xD800, 0xDFFF, 0xFFFD, 0x110000, -1, 0x2F800}) {
        EXPECT_TRUE(Same(Glyph(font, codePoint), replacement)) << std::hex << codePoint;
    }
    glyphInfo_t first;
    RE_Glyph(font, "\xc3\xa9t\xc3\xa9", &first);
    EXPECT_TRUE(Same(first, Glyph(font, 0xE9)));
    EXPECT_FALSE(Same(first, replacement));
    // Fonts the renderer did not hand out give nothing.
    fontInfo_t stranger{};
    EXPECT_EQ(Glyph(&stranger, 'A').glyph, 0);
}

TEST_F(FontGLTest, GlyphsTooLargeForAPageAreLeftEmpty) {
    StartWith({});
    fontInfo_t* font = RE_RegisterFont("fonts/DejaVuSans.ttf", 700);
    ASSERT_NE(font, nullptr);
    const glyphInfo_t replacement = font->glyphBlock[0][0];
    glyphInfo_t w = Glyph(font, 'W');
    EXPECT_TRUE(Same(w, replacement));
    EXPECT_EQ(font->glyphBlock[0][int('W')].glyph, 0);
}

TEST_F(FontGLTest, SixteenSlotsAreAllThereIs) {
    StartWith({});
    std::vector<fontInfo_t*> registered;
    for (int size = 6; size < 6 + MAX_FONTS; ++size) {
        registered.push_back(RE_RegisterFont("fonts/DejaVuSans.ttf", size));
        ASSERT_NE(registered.back(), nullptr) << size;
    }
    TestSupport::CapturedLog log;
    EXPECT_EQ(RE_RegisterFont("fonts/DejaVuSans.ttf", 40), nullptr);
    EXPECT_EQ(log.Count("RE_RegisterFont: Too many fonts registered already."), 1);
    // Every size read the file once: the sizes share its bytes.
    for (fontInfo_t* font : registered) EXPECT_EQ(font->faceData, registered[0]->faceData);
    RE_UnregisterFont(nullptr);
    EXPECT_NE(RE_RegisterFont("fonts/DejaVuSans.ttf", 40), nullptr);
}

// A legacy file: 256 records, the scale, and a name.
std::string LegacyFont(std::size_t size) {
    std::string file(size, '\0');
    for (int i = 0; i < 256; ++i) {
        glyphInfo_t glyph{};
        glyph.height = i == 'M' ? 19 : 7;
        glyph.xSkip = 9;
        glyph.glyph = 12345;   // a handle in the file means nothing
        std::snprintf(glyph.shaderName, sizeof(glyph.shaderName), "fonts/legacy_%d", i % 2);
        std::memcpy(&file[i * sizeof(glyph)], &glyph, sizeof(glyph));
    }
    const float scale = 0.5f;
    std::memcpy(&file[20480], &scale, sizeof(scale));
    return file;
}

TEST_F(FontGLTest, LegacyFontsAreReadFromDatFilesOfTheirSize) {
    const std::string png = ImageTest::Convert(paks.Root(), ImageTest::Picture(2, 2, false), 2, 2, "", "g.png");
    StartWith({{"fonts/fontImage_16.dat", LegacyFont(20485)}, {"fonts/Vera_12.dat", LegacyFont(20548)},
               {"fonts/short_16.dat", LegacyFont(20484)}, {"fonts/legacy_0.png", png}, {"fonts/legacy_1.png", png}});
    fontInfo_t* font = RE_RegisterFont("anything", 16);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->face, nullptr);
    EXPECT_EQ(font->height, 19);
    EXPECT_FLOAT_EQ(font->glyphScale, 0.5f);
    glyphInfo_t m = Glyph(font, 'M');
    EXPECT_EQ(m.xSkip, 9);
    EXPECT_NE(m.glyph, 12345);
    EXPECT_NE(m.glyph, 0);
    EXPECT_STREQ(RE_ShaderNameFromHandle(m.glyph), "fonts/legacy_1");
    // Beyond block 0 a legacy font has nothing but its record 0.
    EXPECT_TRUE(Same(Glyph(font, 0x4E00), font->glyphBlock[0][0]));

    // Size 0 becomes 12 and the extension is cut for the file name.
    fontInfo_t* vera = RE_RegisterFont("Vera.ttf", 0);
    ASSERT_NE(vera, nullptr);
    EXPECT_EQ(vera->pointSize, 12);
    EXPECT_STREQ(vera->name, "Vera");

    // One byte short is no legacy file: the name is then tried as a font file, which does not exist.
    TestSupport::CapturedLog log;
    EXPECT_EQ(RE_RegisterFont("short.ttf", 16), nullptr);
    EXPECT_EQ(log.Count("RE_RegisterFont: Unable to read font file short.ttf"), 1);
}

TEST_F(FontGLTest, BrokenFontFilesAreRefused) {
    StartWith({{"fonts/junk.ttf", std::string(300, 'x')}, {"fonts/empty.ttf", ""}});
    TestSupport::CapturedLog log;
    EXPECT_EQ(RE_RegisterFont("fonts/junk.ttf", 16), nullptr);
    EXPECT_EQ(log.Count("RE_RegisterFont: FreeType2, unable to allocate new face."), 1);
    EXPECT_EQ(RE_RegisterFont("fonts/empty.ttf", 16), nullptr);
    EXPECT_EQ(log.Count("RE_RegisterFont: Unable to read font file fonts/empty.ttf"), 1);
    // Nothing of the failures stays in use.
    for (int size = 1; size <= MAX_FONTS; ++size) EXPECT_NE(RE_RegisterFont("fonts/DejaVuSans.ttf", size), nullptr) << size;
}

TEST(GlyphPageHeight, IsTheSmallestPowerOfTwoThatHoldsTheUsedRows) {
    const std::pair<int, int> cases[] = {{0, 2}, {1, 4}, {62, 64}, {63, 128}, {100, 128}, {126, 128},
                                         {127, 256}, {254, 256}, {255, 512}, {600, 512}};
    for (auto [used, height] : cases) EXPECT_EQ(R_GlyphPageHeight(used), height) << used;
}

} // namespace
