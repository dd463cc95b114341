// Real maps as a player first sees them: the whole client on a 1280 x 720 window with the default
// settings, screenshots of the spawn view read back and measured.
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "assets/image/PngPicture.h"
#include "Deadline.h"
#include "EngineSession.h"
#include "TempDir.h"

namespace {

const std::string nexuizData = "/usr/share/games/nexuiz/data";

class NexuizSpawnViewEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (access((nexuizData + "/data.pk3").c_str(), R_OK) != 0) GTEST_SKIP() << "nexuiz-data is not installed";
        for (const char* name : {"data", "textures"}) {
            ASSERT_EQ(symlink((nexuizData + "/" + name + ".pk3").c_str(), (paks.Path() + "/" + name + ".lgy").c_str()), 0);
        }
    }

    // Starts the map with the given settings and, once the player is in, takes one screenshot after
    // each list of console lines.
    std::vector<PngPicture::RgbPicture> SpawnView(const std::string& map, const std::vector<std::string>& settings,
                                                  const std::vector<std::vector<std::string>>& steps) {
        std::vector<std::string> args = {"-pakpath", paks.Path(), "-set", "fs_legacypaks", "1", "-set", "fs_extrapaks", "textures data",
                                         "-set", "net_enabled", "0", "-set", "vm.sgame.type", "3", "-set", "vm.cgame.type", "3",
                                         "-set", "r_mode", "-1", "-set", "r_customwidth", "1280", "-set", "r_customheight", "720"};
        args.insert(args.end(), settings.begin(), settings.end());
        args.insert(args.end(), {"+devmap", map});
        TestSupport::TempDir home;
        TestSupport::EngineSession engine(home.Path(), args, home / "engine.log");
        std::vector<PngPicture::RgbPicture> pictures;
        if (!engine.WaitForLevel()) {
            ADD_FAILURE() << "the level did not start:\n" << engine.Output();
            return pictures;
        }
        for (size_t i = 0; i < steps.size(); i++) {
            const size_t mark = engine.Mark();
            for (const std::string& line : steps[i]) engine.Send(line);
            const std::string name = "step" + std::to_string(i);
            engine.Send("screenshotPNG " + name);
            const std::string file = "screenshots/ashgrove-" + name + ".png";
            if (!engine.WaitFor("Wrote " + file, std::chrono::seconds(120), mark)) {
                ADD_FAILURE() << "no screenshot " << name << ":\n" << engine.Output();
                return pictures;
            }
            // The line comes when the shot is queued; the file follows at the end of the frame.
            std::optional<PngPicture::RgbPicture> picture;
            const auto deadline = std::chrono::steady_clock::now() + TestSupport::Scaled(std::chrono::seconds(60));
            while (!(picture = PngPicture::Read(home / file)) && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            if (!picture) {
                ADD_FAILURE() << "no readable " << file;
                return pictures;
            }
            pictures.push_back(std::move(*picture));
        }
        EXPECT_EQ(engine.Quit(), 0) << engine.Output();
        return pictures;
    }

    TestSupport::TempDir paks;
};

// Mean of the colour bytes between the notify lines at the top and the status line at the bottom.
double Brightness(const PngPicture::RgbPicture& picture) {
    double sum = 0;
    size_t count = 0;
    for (int y = picture.height / 5; y < picture.height * 9 / 10; y++) {
        for (int x = 0; x < picture.width * 3; x++, count++) sum += picture.rgb[size_t(y) * picture.width * 3 + x];
    }
    return count ? sum / double(count) : 0;
}

TEST_F(NexuizSpawnViewEngineTest, OnsRebornIsNotHiddenByItsFog) {
    // The map's only fog names no fog shader: it must not veil the scene in black.
    auto pictures = SpawnView("ons-reborn", {}, {{}, {"r_noFog 1"}});
    ASSERT_EQ(pictures.size(), 2u);
    const double fogged = Brightness(pictures[0]), clear = Brightness(pictures[1]);
    EXPECT_GT(clear, 30.0);
    EXPECT_GT(fogged, clear * 0.7);
    EXPECT_LT(fogged, clear * 1.3);
}

} // namespace
