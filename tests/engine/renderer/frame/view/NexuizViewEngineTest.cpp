// A real map's first frames drawn by the whole client on a private X server: the screenshot shows a
// picture, and the render thread draws the same one.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "assets/image/PngPicture.h"
#include "assets/image/WholeImageFile.h"
#include "Deadline.h"
#include "EngineSession.h"
#include "TempDir.h"
#include "XServer.h"

namespace {

const std::string nexuizData = "/usr/share/games/nexuiz/data";

// The bytes of two pictures of one size that differ by more than a step of stage animation.
int Differing(const PngPicture::RgbPicture& a, const PngPicture::RgbPicture& b) {
    int differing = 0;
    for (size_t i = 0; i < a.rgb.size() && i < b.rgb.size(); i++) differing += std::abs(int(a.rgb[i]) - int(b.rgb[i])) > 24;
    return differing;
}

class NexuizViewEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (access((nexuizData + "/data.pk3").c_str(), R_OK) != 0) GTEST_SKIP() << "nexuiz-data is not installed";
        ASSERT_TRUE(server.Running()) << server.Error();
        for (const char* name : {"data", "textures"}) {
            ASSERT_EQ(symlink((nexuizData + "/" + name + ".pk3").c_str(), (paks / (std::string("nexuiz-") + name + ".lgy")).c_str()), 0);
        }
    }

    // A frame of the map once the engine's own player has joined it (its key is the join's last message)
    // and its view has come to rest after the spawn: the first of the screenshots "view<n>" of a fresh
    // home that agrees with the one before it.
    std::optional<PngPicture::RgbPicture> Screenshot(const char* smp) {
        TestSupport::TempDir home, logs;
        TestSupport::SessionOptions options;
        options.env = {{"DISPLAY", server.Display()}, {"SDL_VIDEODRIVER", "x11"}, {"XDG_RUNTIME_DIR", cache.Path()},
                       {"MESA_SHADER_CACHE_DIR", cache.Path()}};
        TestSupport::EngineSession engine(home.Path(), {"-pakpath", paks.Path(), "-set", "fs_legacypaks", "1", "-set", "net_enabled", "0",
                                                        "-set", "r_smp", smp, "-set", "vm.sgame.type", "3", "+devmap", "darkzone"},
                                          logs / "engine.log", options);
        EXPECT_TRUE(engine.WaitFor("proved its key", std::chrono::seconds(120))) << engine.Output();
        std::optional<PngPicture::RgbPicture> last, picture;
        const auto deadline = std::chrono::steady_clock::now() + TestSupport::Scaled(std::chrono::seconds(60));
        for (int n = 0; std::chrono::steady_clock::now() < deadline && engine.Running(); n++) {
            const std::string name = "view" + std::to_string(n);
            engine.Send("screenshotPNG " + name);
            const std::string shot = home.Path() + "/screenshots/ashgrove-" + name + ".png";
            if (!TestSupport::WaitForWholeImage(shot)) break;
            picture = PngPicture::Read(shot);
            if (!picture) break;
            if (last && Differing(*last, *picture) < int(picture->rgb.size() / 20)) break;
            last = picture;
        }
        EXPECT_EQ(engine.Quit(), 0) << engine.Output();
        EXPECT_TRUE(picture) << engine.Output();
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
    EXPECT_LT(Differing(*direct, *threaded), int(direct->rgb.size() / 20));
}

} // namespace
