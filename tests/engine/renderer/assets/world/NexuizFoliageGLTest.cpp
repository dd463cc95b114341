// Foliage of a world surface coloured by its vertexes (rgbGen vertex, no light stage) takes the map's
// over-bright factor like the light-mapped walls around it: ons-reborn's trees seen through the window
// of its first spawn room.
#include "frame/scene/SceneView.h"
#include "RendererFixture.h"
#include "WorldFixture.h"
#include "filesystem/FileSystem.h"
#include "renderer/frame/screenshot/tr_screenshot.h"

namespace WorldTest {
namespace {

constexpr int WIDTH = 320, HEIGHT = 240;

class NexuizFoliage : public RendererTest::RendererFixture {
protected:
    void TearDown() override {
        RendererTest::RendererFixture::TearDown();
        FS::PakPath::ClearPaks();
    }
};

TEST_F(NexuizFoliage, VertexColouredLeavesTakeTheMapsOverBright) {
    if (!NexuizInstalled()) GTEST_SKIP() << "nexuiz-data is not installed";
    MountNexuiz();
    ASSERT_TRUE(Start({{"r_lazyShaders", "2"}, {"r_mode", "0"}}));
    ASSERT_EQ(glConfig.vidWidth, WIDTH);
    ASSERT_EQ(TestSupport::DropMessage([] { RE_LoadWorldMap("maps/ons-reborn.bsp"); }), std::nullopt);
    re->EndRegistration();
    // The first spawn point, facing east at the game's view height.
    SceneView::Frame(*re, WIDTH, HEIGHT, 0, [] {}, {-3248, 3992, 3542 + 40}, 0);
    const std::vector<uint8_t> pixels = RB_ReadPixels(0, 0, WIDTH, HEIGHT, 0);
    re->EndFrame(nullptr, nullptr);
    ASSERT_EQ(pixels.size(), size_t(WIDTH) * HEIGHT * 3);
    // The leaves fill the middle of the window, left of the tree trunk (GL rows run bottom up).
    double sum = 0;
    int count = 0;
    for (int y = 84; y < 114; y++) {
        for (int x = 110; x < 175; x++) {
            const uint8_t* p = &pixels[(size_t(y) * WIDTH + size_t(x)) * 3];
            sum += p[0] + p[1] + p[2];
            count++;
        }
    }
    const double mean = sum / (3.0 * count);
    // Without the factor they come out a quarter as bright (about 16 against 66).
    EXPECT_GT(mean, 40.0);
}

} // namespace
} // namespace WorldTest
