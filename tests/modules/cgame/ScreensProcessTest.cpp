// What the stand-in cgame shows in the real engine, read back from its screenshots: the main screen with
// Nexuiz's maps and the error a bad map left, the connecting screen while nobody answers, and the notify
// lines of a level, gone a few seconds later.
#include <algorithm>
#include <filesystem>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "Deadline.h"
#include "EngineSession.h"
#include "ProcessRunner.h"
#include "TempDir.h"

namespace {

using namespace std::chrono_literals;

constexpr int WIDTH = 640;
constexpr int HEIGHT = 480;
constexpr const char* NEXUIZ_DATA = "/usr/share/games/nexuiz/data";

struct Rgb {
    int r, g, b;
};

// A PNG screenshot as rows of RGB from the top, decoded by ImageMagick.
struct Picture {
    std::string data;
    bool Load(const std::string& png) {
        TestSupport::ProcessOptions options;
        options.program = "/usr/bin/convert";
        options.args = {png, "-depth", "8", "rgb:-"};
        data = TestSupport::RunProcess(options).out;
        return data.size() == size_t(WIDTH) * HEIGHT * 3;
    }
    Rgb At(int x, int y) const {
        size_t at = (size_t(y) * WIDTH + x) * 3;
        auto byte = [&](size_t i) { return int(static_cast<unsigned char>(data[at + i])); };
        return {byte(0), byte(1), byte(2)};
    }
    // Pixels of the box (right and bottom exclusive) that pass the test.
    template <typename F> int Count(int left, int top, int right, int bottom, F&& test) const {
        int n = 0;
        for (int y = top; y < bottom; y++)
            for (int x = left; x < right; x++) n += test(At(x, y)) ? 1 : 0;
        return n;
    }
};

bool Bright(Rgb c) { return std::min({c.r, c.g, c.b}) > 150; }
bool Reddish(Rgb c) { return c.r > 150 && c.g < c.r - 50; }
bool Yellowish(Rgb c) { return c.r > 120 && c.g > 100 && c.b < c.r / 2; }
// Darker than anything of plaza's ceiling behind the notify lines.
bool Shadow(Rgb c) { return std::max({c.r, c.g, c.b}) < 40; }

class ScreensProcessTest : public ::testing::Test {
protected:
    std::vector<std::string> Args(std::vector<std::string> more) const {
        std::vector<std::string> args = {"-set", "r_mode", "-1", "-set", "r_customwidth", std::to_string(WIDTH), "-set", "r_customheight",
                                         std::to_string(HEIGHT), "-set", "logs.level.cgame", "debug"};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }
    // Takes a screenshot and waits until the frame that writes it has been drawn and the file decodes.
    bool Shoot(TestSupport::EngineSession& engine, const std::string& name, Picture& picture) {
        engine.Send("screenshotPNG " + name);
        const std::filesystem::path file = home / ("screenshots/ashgrove-" + name + ".png");
        const auto deadline = std::chrono::steady_clock::now() + TestSupport::Scaled(60s);
        while (std::chrono::steady_clock::now() < deadline && engine.Running()) {
            if (std::filesystem::exists(file) && picture.Load(file)) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }
    TestSupport::TempDir home;
};

// Nexuiz's 39 maps after the built-in one: the list shows ten and where it stands; a map that cannot be
// loaded drops back to the main screen, which shows why.
TEST_F(ScreensProcessTest, MainScreenListsEveryMapAndShowsTheLastError) {
    if (!std::filesystem::exists(NEXUIZ_DATA)) GTEST_SKIP() << NEXUIZ_DATA << " is not installed (package nexuiz-data)";
    TestSupport::TempDir paks;
    int legacy = 0;
    for (const auto& entry : std::filesystem::directory_iterator(NEXUIZ_DATA)) {
        if (entry.path().extension() != ".pk3") continue;
        std::filesystem::create_symlink(entry.path(), paks / (entry.path().stem().string() + ".lgy"));
        legacy++;
    }
    ASSERT_GT(legacy, 0);
    paks.WriteFile("broken.lgydir/maps/broken.bsp", "not a map");
    TestSupport::EngineSession engine(home.Path(), Args({"-set", "fs_legacypaks", "1", "-pakpath", paks.Path()}), home / "out.log");
    ASSERT_TRUE(engine.WaitFor("cgame: main screen: Ashgrove; maps: plaza, ")) << engine.Output();
    std::string output = engine.Output();
    std::string maps = output.substr(output.find("maps: plaza, "));
    maps = maps.substr(0, maps.find('\n'));
    EXPECT_GE(std::count(maps.begin(), maps.end(), ','), 40) << maps;

    Picture picture;
    ASSERT_TRUE(Shoot(engine, "maps", picture)) << engine.Output();
    // Ten rows of 20 pixels from y = 80, then "map 1 of 41" in the eleventh.
    for (int row = 0; row < 10; row++) EXPECT_GT(picture.Count(48, 80 + 20 * row, 300, 96 + 20 * row, Bright), 10) << "row " << row;
    EXPECT_GT(picture.Count(48, 280, 200, 296, [](Rgb c) { return c.g > 120; }), 10) << "where the list stands";
    EXPECT_EQ(picture.Count(32, 56, 600, 72, Reddish), 0) << "no error yet";

    size_t mark = engine.Mark();
    engine.Send("devmap broken");
    ASSERT_TRUE(engine.WaitFor("cgame: main screen: Ashgrove", 60s, mark)) << engine.Output();
    ASSERT_TRUE(Shoot(engine, "error", picture)) << engine.Output();
    EXPECT_GT(picture.Count(32, 56, 600, 72, Yellowish), 5) << "the drop's text, in the yellow of its ^3";
    EXPECT_TRUE(engine.WaitFor("cgame: main screen error: ^3", 10s, mark)) << engine.Output();
    EXPECT_EQ(engine.Quit(), 0);
}

// Nothing listens on port 1: the connecting screen names the server and counts the resends.
TEST_F(ScreensProcessTest, ConnectingScreenCountsTheResends) {
    TestSupport::EngineSession engine(home.Path(), Args({}), home / "out.log");
    ASSERT_TRUE(engine.WaitFor("cgame: main screen: Ashgrove")) << engine.Output();
    engine.Send("connect 127.0.0.1:1");
    // One request at once, the next after three seconds.
    ASSERT_TRUE(engine.WaitFor("cgame: connecting to 127.0.0.1:1: Awaiting challenge... (2 sent)", 60s)) << engine.Output();
    Picture picture;
    ASSERT_TRUE(Shoot(engine, "connecting", picture)) << engine.Output();
    EXPECT_GT(picture.Count(32, 32, 300, 48, Yellowish), 5) << "Connecting to 127.0.0.1:1";
    EXPECT_GT(picture.Count(48, 80, 300, 96, Bright), 20) << "the step";
    EXPECT_GT(picture.Count(48, 100, 200, 116, Bright), 10) << "the resends";
    EXPECT_EQ(engine.Quit(), 0);
}

// The player's own arrival shows in the notify area, shadowed; seconds later the area is empty again.
TEST_F(ScreensProcessTest, NotifyLinesOfALevelShowAndGo) {
    TestSupport::EngineSession engine(home.Path(), Args({"+devmap", "plaza"}), home / "out.log");
    ASSERT_TRUE(engine.WaitForLevel()) << engine.Output();
    Picture picture;
    ASSERT_TRUE(Shoot(engine, "notify", picture)) << engine.Output();
    const int lines = picture.Count(8, 8, 400, 40, Bright);
    EXPECT_GT(lines, 40) << "the connect and enter lines";
    EXPECT_GT(picture.Count(9, 9, 401, 41, Shadow), 20) << "their shadow";
    EXPECT_EQ(engine.Output().find("notify: notify:"), std::string::npos) << "a notify line's own log line is no notify line";

    // Ten seconds after the last line, however slowly frames come.
    size_t mark = engine.Mark();
    engine.Send("delay 10000 echo waited");
    ASSERT_TRUE(engine.WaitFor("waited", 60s, mark)) << engine.Output();
    ASSERT_TRUE(Shoot(engine, "later", picture)) << engine.Output();
    EXPECT_LT(picture.Count(8, 8, 400, 40, Bright), lines / 4) << "the notify lines are gone";
    EXPECT_EQ(engine.Quit(), 0);
}

} // namespace
