// A real map's first frames drawn by the whole client on a private X server: the screenshot shows a
// picture, and the render thread draws the same one.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "../image/PngPicture.h"
#include "ProcessRunner.h"
#include "TempDir.h"
#include "XServer.h"

namespace {

const std::string nexuizData = "/usr/share/games/nexuiz/data";

class NexuizViewEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (access((nexuizData + "/data.pk3").c_str(), R_OK) != 0) GTEST_SKIP() << "nexuiz-data is not installed";
        ASSERT_TRUE(server.Running()) << server.Error();
        for (const char* name : {"data", "textures"}) {
            ASSERT_EQ(symlink((nexuizData + "/" + name + ".pk3").c_str(), (paks / (std::string("nexuiz-") + name + ".lgy")).c_str()), 0);
        }
    }

    // The frame a few dozen frames after the map started, as the screenshot "view" of a fresh home.
    std::optional<PngPicture::RgbPicture> Screenshot(const char* smp) {
        TestSupport::TempDir home;
        TestSupport::ProcessOptions options;
        options.args = {"-homepath", home.Path(), "-pakpath", paks.Path(), "-set", "fs_legacypaks", "1", "-set", "net_enabled", "0",
                        "-set", "r_fullscreen", "0", "-set", "r_mode", "0", "-set", "r_smp", smp, "-set", "vm.sgame.type", "3",
                        "+devmap", "darkzone", "+delay", "40f", "screenshotPNG", "view", "+delay", "45f", "quit"};
        options.env = {{"DISPLAY", server.Display()}, {"SDL_VIDEODRIVER", "x11"}, {"XDG_RUNTIME_DIR", cache.Path()},
                       {"MESA_SHADER_CACHE_DIR", cache.Path()}};
        options.timeout = std::chrono::seconds(120);
        auto result = TestSupport::RunProcess(options);
        EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
        auto picture = PngPicture::Read(home.Path() + "/screenshots/ashgrove-view.png");
        EXPECT_TRUE(picture) << result.out << result.err;
        return picture;
    }

    TestSupport::XServer server;
    TestSupport::TempDir cache;
    TestSupport::TempDir paks;
};

TEST_F(NexuizViewEngineTest, TheMapsFirstFramesShowAPictureWithAndWithoutTheRenderThread) {
    auto direct = Screenshot("0");
    auto threaded = Screenshot("1");
    ASSERT_TRUE(direct && threaded);
    ASSERT_EQ(direct->width, threaded->width);
    ASSERT_EQ(direct->height, threaded->height);
    ASSERT_EQ(direct->rgb.size(), threaded->rgb.size());
    // Between the messages at the top and the status line at the bottom only the world shows.
    int levels = 0;
    std::vector<bool> seen(256);
    const int width = direct->width, height = direct->height;
    for (int y = height / 3; y < height * 5 / 6; y++) {
        for (int x = 0; x < width; x++) {
            const uint8_t green = direct->rgb[size_t(y * width + x) * 3 + 1];
            if (!seen[green]) levels++;
            seen[green] = true;
        }
    }
    EXPECT_GT(levels, 16) << "the world is not one flat colour";
    // Animated stages move with the clock, which the two runs do not share: most of the picture agrees.
    int differing = 0;
    for (size_t i = 0; i < direct->rgb.size(); i++) differing += std::abs(int(direct->rgb[i]) - int(threaded->rgb[i])) > 24;
    EXPECT_LT(differing, int(direct->rgb.size() / 20));
}

} // namespace
