// The search by extension over the loaded paks: earliest pak wins, table order within a pak, the
// "dds/" fallback and what counts as an extension.
#include <gtest/gtest.h>

#include "ImagePaks.h"
#include "LogCapture.h"

namespace {

using ImageTest::Loaded;

int IndexOf(const char* ext) {
    for (int i = 0; i < 8; i++) {
        if (std::string(imageLoaders[i].ext) == ext) return i;
    }
    return -1;
}

class ImageSearch : public ::testing::Test {
protected:
    void SetUp() override {
        const auto& dir = paks.Root();
        red = ImageTest::Convert(dir, std::vector<byte>(4, 255), 1, 1, "", "r.png");
        std::vector<byte> two = {1, 2, 3, 255, 4, 5, 6, 255};
        green = ImageTest::Convert(dir, two, 2, 1, "-define webp:lossless=true", "g.webp");
        ASSERT_FALSE(red.empty());
        ASSERT_FALSE(green.empty());
    }
    ImageTest::Paks paks;
    std::string red, green;   // a 1x1 PNG and a 2x1 WebP, told apart by their width
};

TEST_F(ImageSearch, NamesResolveToTheRightFile) {
    paks.Write(0, "gfx/a.jpg", ImageTest::Convert(paks.Root(), std::vector<byte>(16, 200), 2, 2, "", "a.jpg"));
    paks.Write(0, "gfx/b.png", red);
    paks.Write(1, "gfx/b.webp", green);
    paks.Write(0, "gfx/c.png", red);
    paks.Write(0, "gfx/c.webp", green);
    paks.Write(0, "textures/x.y/wall.webp", green);
    paks.Write(0, "d.e.png", red);
    paks.Write(0, "d.webp", green);
    paks.Write(0, "f.png", red);
    paks.Write(0, "f.webp", green);
    paks.Load(2);

    struct Case { const char* name; int width; };
    const Case cases[] = {
        {"gfx/a.png", 2},                 // no PNG: the JPEG of the same base name
        {"gfx/b", 1},                     // the PNG's pak was loaded first
        {"gfx/c", 2},                     // one pak: WebP before PNG
        {"textures/x.y/wall", 2},         // the dot belongs to a directory
        {"d.e", 1},                       // d.e.png before stripping to d
        {"d.tga", 2},                     // no d.tga: d.webp
        {"f.png", 1},                     // an existing file of a known extension is read as named
        {"f.png more words", 1},          // the first token only
        {"gfx/none", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Loaded image;
        ImageTest::LoadByName(image, c.name);
        EXPECT_EQ(image.width, c.width);
        EXPECT_EQ(image.pic[0] != nullptr, c.width != 0);
    }

    TestSupport::CapturedLog log;
    Loaded empty;
    ImageTest::LoadByName(empty, "   ");
    EXPECT_TRUE(log.Contains("NULL parameter for R_LoadImage"));
}

TEST_F(ImageSearch, DdsFolderIsTheLastResort) {
    paks.Write(1, "dds/gfx/a.dds", "x");
    paks.Write(1, "dds/gfx/b.dds", "x");
    paks.Write(1, "gfx/b.crn", "x");
    paks.Write(1, "dds/gfx/c.dds", "x");
    paks.Write(0, "gfx/c.ktx", "x");
    paks.Load(2);

    std::string prefix;
    EXPECT_EQ(R_FindImageLoader("gfx/a", prefix), IndexOf("dds"));
    EXPECT_EQ(prefix, "dds/");
    EXPECT_EQ(R_FindImageLoader("gfx/b", prefix), IndexOf("crn"));
    EXPECT_EQ(prefix, "");
    EXPECT_EQ(R_FindImageLoader("gfx/c", prefix), IndexOf("ktx"));
    EXPECT_EQ(prefix, "");
    EXPECT_EQ(R_FindImageLoader("gfx/none", prefix), -1);
}

} // namespace
