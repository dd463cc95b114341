// A Nexuiz map drawn at 320 x 240 from its first spawn point and compared with a reviewed picture
// (VESSAR_UPDATE_GOLDEN=1 writes a new one for review); the light-mapped view against the vertex-lit one.
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "../image/PngPicture.h"
#include "../scene/SceneView.h"
#include "RendererFixture.h"
#include "WorldFixture.h"
#include "filesystem/FileSystem.h"
#include "renderer/image/tr_screenshot.h"

namespace WorldTest {
namespace {

constexpr int WIDTH = 320, HEIGHT = 240;

class NexuizGolden : public RendererTest::RendererFixture {
protected:
    void SetUp() override {
        RendererTest::RendererFixture::SetUp();
        if (!NexuizInstalled()) GTEST_SKIP() << "nexuiz-data is not installed";
        MountNexuiz();
    }
    void TearDown() override {
        RendererTest::RendererFixture::TearDown();
        FS::PakPath::ClearPaks();
    }

    // Darkzone from its first spawn point (1344 1216 272, facing 270), a little above the floor; RGB
    // rows bottom up as GL reads them.
    std::vector<uint8_t> Draw(int lightMode) {
        EXPECT_TRUE(Start({{"r_lazyShaders", "2"}, {"r_mode", "0"}, {"r_lightMode", std::to_string(lightMode)}}));
        EXPECT_EQ(glConfig.vidWidth, WIDTH);
        EXPECT_EQ(TestSupport::DropMessage([] { RE_LoadWorldMap("maps/darkzone.bsp"); }), std::nullopt);
        re->EndRegistration();
        SceneView::Frame(*re, WIDTH, HEIGHT, 0, [] {}, {1344, 1216, 312}, 270);
        std::vector<uint8_t> pixels = RB_ReadPixels(0, 0, WIDTH, HEIGHT, 0);
        re->EndFrame(nullptr, nullptr);
        re->Shutdown(true);
        re = nullptr;
        Hunk_Clear();
        return pixels;
    }
};

// Channels further apart than the tolerance.
int Differing(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int tolerance) {
    int n = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); i++) n += std::abs(a[i] - b[i]) > tolerance;
    return n;
}

TEST_F(NexuizGolden, DarkzoneFromTheFirstSpawnMatchesItsReviewedPicture) {
    std::vector<uint8_t> lightmapped = Draw(3);
    ASSERT_EQ(lightmapped.size(), size_t(WIDTH) * HEIGHT * 3);

    const std::string golden = std::filesystem::path(VESSAR_TEST_SOURCE_DIR) / "engine/renderer/world/golden/darkzone_spawn.png";
    if (std::getenv("VESSAR_UPDATE_GOLDEN")) {
        std::vector<uint8_t> file = EncodePNG(WIDTH, HEIGHT, lightmapped.data());
        std::filesystem::create_directories(std::filesystem::path(golden).parent_path());
        std::ofstream(golden, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    }
    std::optional<PngPicture::RgbPicture> reviewed = PngPicture::Read(golden);
    ASSERT_TRUE(reviewed) << golden;
    ASSERT_EQ(reviewed->width, WIDTH);
    ASSERT_EQ(reviewed->height, HEIGHT);
    // The golden's rows run top down.
    std::vector<uint8_t> upright(lightmapped.size());
    for (int y = 0; y < HEIGHT; y++) {
        std::copy_n(lightmapped.begin() + std::ptrdiff_t(HEIGHT - 1 - y) * WIDTH * 3, WIDTH * 3,
                    upright.begin() + std::ptrdiff_t(y) * WIDTH * 3);
    }
    // Rasterisers may round edges and filtering a little differently; the picture stays the same.
    EXPECT_LT(Differing(upright, reviewed->rgb, 24), static_cast<int>(upright.size() / 100));

    std::vector<uint8_t> vertexLit = Draw(1);
    // The lightmaps' shadows down the corridor are not in the vertex colours.
    EXPECT_GT(Differing(vertexLit, lightmapped, 4), static_cast<int>(lightmapped.size() / 5));
}

} // namespace
} // namespace WorldTest
