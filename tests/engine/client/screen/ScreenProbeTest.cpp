// What the client shows, read back from its own screenshots on a private X server: the main screen of
// the stand-in cgame, and the game view of the built-in map with the HUD and another player.
#include <algorithm>
#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>

#include "EngineSession.h"
#include "FreePort.h"
#include "ProcessRunner.h"
#include "TempDir.h"
#include "XServer.h"

namespace {

constexpr int WIDTH = 1280;
constexpr int HEIGHT = 720;
// The game view is drawn smaller: two engines share the X server, and llvmpipe is slow.
constexpr int VIEW_WIDTH = 640;
constexpr int VIEW_HEIGHT = 360;

struct Rgb {
    int r, g, b;
};

// A PNG screenshot as rows of RGB from the top, decoded by ImageMagick.
class Picture {
public:
    bool Load(const std::string& png, int expectedWidth, int expectedHeight) {
        TestSupport::ProcessOptions options;
        options.program = "/usr/bin/convert";
        options.args = {png, "-depth", "8", "rgb:-"};
        TestSupport::ProcessResult result = TestSupport::RunProcess(options);
        data = result.out;
        width = expectedWidth;
        height = expectedHeight;
        return result.exitStatus == 0 && data.size() == size_t(width) * height * 3;
    }
    // x, y from the top-left corner.
    Rgb At(int x, int y) const {
        size_t at = (size_t(y) * width + x) * 3;
        auto byte = [&](size_t i) { return int(static_cast<unsigned char>(data[at + i])); };
        return {byte(0), byte(1), byte(2)};
    }
    // Pixels of the box (left, top, right, bottom exclusive) that pass the test.
    template <typename F> int Count(int left, int top, int right, int bottom, F&& test) const {
        int n = 0;
        for (int y = top; y < bottom; y++)
            for (int x = left; x < right; x++) n += test(At(x, y)) ? 1 : 0;
        return n;
    }
    int width = 0, height = 0;

private:
    std::string data;
};

// Glyph pixels: the thin 8 x 16 glyphs leave few at full strength.
bool Grey(Rgb c) { return std::min({c.r, c.g, c.b}) > 120 && std::abs(c.r - c.b) < 20; }
bool Yellow(Rgb c) { return c.r > 120 && c.g > 100 && c.b < c.r / 2; }
// The stand-in cgame's player box: flat faces of (255, 127, 63), the sides shaded a little darker.
bool BoxFace(Rgb c) { return c.r >= 150 && std::abs(c.g - c.r / 2) <= 3 && std::abs(c.b - c.r / 4) <= 3; }
bool Sky(Rgb c) { return c.b > c.r + 10 && c.b > 40; }
bool Brick(Rgb c) { return c.r > c.g + 20 && c.g > c.b + 10 && c.r > 90; }
int Luminance(Rgb c) { return (c.r * 3 + c.g * 6 + c.b) / 10; }
// The floor's squares are grey; the ground fog lifts the dark ones and dims the light ones.
bool DarkSquare(Rgb c) { return std::abs(c.r - c.b) < 24 && Luminance(c) < 90; }
bool LightSquare(Rgb c) { return std::abs(c.r - c.b) < 24 && Luminance(c) > 115; }
bool Near(Rgb c, Rgb want, int tolerance) {
    return std::abs(c.r - want.r) <= tolerance && std::abs(c.g - want.g) <= tolerance && std::abs(c.b - want.b) <= tolerance;
}

class ScreenProbeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server = new TestSupport::XServer(WIDTH, HEIGHT); }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(server->Running()) << server->Error(); }

    static std::unique_ptr<TestSupport::EngineSession> Start(const TestSupport::TempDir& home, std::vector<std::string> args,
                                                             int width = WIDTH, int height = HEIGHT) {
        std::vector<std::string> all = {"-set", "r_mode", "-1", "-set", "r_customwidth", std::to_string(width), "-set", "r_customheight",
                                        std::to_string(height)};
        all.insert(all.end(), args.begin(), args.end());
        TestSupport::SessionOptions options;
        options.env = {{"DISPLAY", server->Display()}, {"SDL_VIDEODRIVER", "x11"}};
        return std::make_unique<TestSupport::EngineSession>(home.Path(), all, home / "out.txt", options);
    }
    // Takes a screenshot of the frame being drawn; it is on disk once the frame ends, before the next
    // console line runs.
    static bool Screenshot(TestSupport::EngineSession& engine, const std::string& name) {
        size_t mark = engine.Mark();
        engine.Send("screenshotPNG " + name);
        return engine.WaitFor("Wrote screenshots/ashgrove-" + name + ".png", std::chrono::seconds(60), mark);
    }

    static TestSupport::XServer* server;
};

TestSupport::XServer* ScreenProbeTest::server = nullptr;

// Every module kind draws the same screen: from the paks through the loader, from the library path
// through the loader, as a native process and as a library in the engine.
TEST_F(ScreenProbeTest, MainScreenShowsTheNameAndTheBuiltInMap) {
    for (const char* kind : {"0", "1", "2", "3"}) {
        SCOPED_TRACE(kind);
        TestSupport::TempDir home;
        auto engine = Start(home, {"-set", "logs.level.cgame", "debug", "-set", "vm.cgame.type", kind});
        // The module says so once it has drawn the main screen.
        ASSERT_TRUE(engine->WaitFor("cgame: main screen: ")) << engine->Output();
        ASSERT_TRUE(Screenshot(*engine, "main")) << engine->Output();
        ASSERT_EQ(engine->Quit(), 0) << engine->Output();
        Picture picture;
        ASSERT_TRUE(picture.Load(home / "screenshots/ashgrove-main.png", WIDTH, HEIGHT)) << engine->Output();
        const Rgb background = picture.At(WIDTH - 10, HEIGHT - 10);
        // The dark green background covers the whole window, also beyond the 4:3 screen.
        EXPECT_TRUE(Near(background, {26, 31, 26}, 12)) << background.r << " " << background.g << " " << background.b;
        for (auto [x, y] : {std::pair{10, 10}, {WIDTH / 2, HEIGHT / 2}, {WIDTH - 10, 10}, {10, HEIGHT - 10}})
            EXPECT_TRUE(Near(picture.At(x, y), background, 2)) << x << "," << y;
        // "Ashgrove" in yellow at (32, 32), eight glyphs of 8 x 16.
        EXPECT_GT(picture.Count(32, 32, 96, 48, Yellow), 20) << "title glyphs";
        // "plaza", the first map, in white at (48, 80); nothing drawn in the line below the list.
        EXPECT_GT(picture.Count(48, 80, 88, 96, Grey), 40) << "map name";
        EXPECT_EQ(picture.Count(48, 100, 300, 140, Grey), 0) << "only one map";
    }
}

// The host plays the built-in map it serves; a second engine joins over UDP, turns to where the host
// stands (a quarter turn to its right: the two spawn points are side by side) and sees its box. Then it
// has the host turn a quarter to its left through the remote console, and the host sees the visitor's box.
TEST_F(ScreenProbeTest, GameViewShowsTheWorldTheHudAndTheOtherPlayer) {
    int port = TestSupport::FreeDualPort();
    ASSERT_GT(port, 0);
    TestSupport::TempDir hostHome, visitorHome;
    // "+right" cannot stand on the command line (a "+" starts a command there): a script holds it. At
    // 10 degrees a second, 9 s make a quarter turn. A turn counts whole frames: the frame before the key
    // goes down (the key waits for the next frame, so that frame starts the 9 s) and half the one of
    // its release. Slowly, the long frames of a loaded machine add little. The echo comes with the release.
    visitorHome.WriteFile("config/turn.cfg", "delay 1f +right\ndelay 9000 -right\ndelay 9000 echo turned right\n");
    hostHome.WriteFile("config/seen.cfg", "delay 1f +left\ndelay 9000 -left\ndelay 9000 echo turned left\n");
    auto host = Start(hostHome, {"-set", "net_enabled", "1", "-set", "net_port", std::to_string(port), "-set", "server.private", "0", "-set",
                                 "rcon.server.password", "probe", "-set", "vm.cgame.type", "3", "-set", "cl_yawspeed", "10", "+devmap", "plaza"},
                      VIEW_WIDTH, VIEW_HEIGHT);
    ASSERT_TRUE(host->WaitForLevel()) << host->Output();
    ASSERT_TRUE(Screenshot(*host, "spawn")) << host->Output();
    auto visitor = Start(visitorHome, {"-set", "net_enabled", "1", "-set", "name", "Visitor", "-set", "client.allowRemotePakDir", "1",
                                       "-set", "rcon.client.password", "probe", "-set", "vm.cgame.type", "3", "-set", "cl_yawspeed", "10", "+connect",
                                       "127.0.0.1:" + std::to_string(port)},
                         VIEW_WIDTH, VIEW_HEIGHT);
    ASSERT_TRUE(visitor->WaitForLevel()) << visitor->Output();
    visitor->Send("exec turn.cfg");
    ASSERT_TRUE(visitor->WaitFor("turned right", std::chrono::seconds(90))) << visitor->Output();
    ASSERT_TRUE(Screenshot(*visitor, "turned")) << visitor->Output();
    // The host turns through the remote console while the visitor stays.
    visitor->Send("rcon exec seen.cfg");
    ASSERT_TRUE(host->WaitFor("turned left", std::chrono::seconds(90))) << host->Output();
    ASSERT_TRUE(Screenshot(*host, "seen")) << host->Output();
    ASSERT_EQ(visitor->Quit(), 0) << visitor->Output();
    ASSERT_EQ(host->Quit(), 0) << host->Output();
    std::string hosted = host->Output();
    std::string visited = visitor->Output();

    Picture spawn, turned, seen;
    ASSERT_TRUE(spawn.Load(hostHome / "screenshots/ashgrove-spawn.png", VIEW_WIDTH, VIEW_HEIGHT)) << hosted;
    ASSERT_TRUE(turned.Load(visitorHome / "screenshots/ashgrove-turned.png", VIEW_WIDTH, VIEW_HEIGHT)) << visited;
    ASSERT_TRUE(seen.Load(hostHome / "screenshots/ashgrove-seen.png", VIEW_WIDTH, VIEW_HEIGHT)) << hosted;
    const int w = VIEW_WIDTH, h = VIEW_HEIGHT;
    for (const Picture* view : {&spawn, &turned, &seen}) {
        SCOPED_TRACE(view == &spawn ? "host at its spawn point" : view == &turned ? "visitor turned to the host" : "host turned to the visitor");
        // The world: brick walls, and the chequered floor in light and dark squares just above the HUD,
        // where it is nearest and the fog thinnest.
        EXPECT_GT(view->Count(0, 0, w, h, Brick), w * h / 20) << "walls";
        EXPECT_GT(view->Count(0, h - 60, w, h - 30, LightSquare), 1500) << "light squares";
        EXPECT_GT(view->Count(0, h - 60, w, h - 30, DarkSquare), 1500) << "dark squares";
        // The HUD: the status line at the bottom left and the crosshair in the middle.
        EXPECT_GT(view->Count(8, h - 24, 230, h - 8, Grey), 60) << "status line";
        EXPECT_GT(view->Count(w / 2 - 4, h / 2 - 8, w / 2 + 4, h / 2 + 8, [](Rgb c) { return Luminance(c) > 150; }), 2) << "crosshair";
    }
    // From its spawn point the host looks along the plaza into the open sky; the visitor is beside it.
    EXPECT_GT(spawn.Count(w / 4, 0, w * 3 / 4, h / 2, Sky), w * h / 20) << "sky";
    EXPECT_EQ(spawn.Count(0, 0, w, h, BoxFace), 0) << "no other player in view";
    // Each sees the other's box ahead, in the middle of its view.
    EXPECT_GT(turned.Count(w / 4, h / 4, w * 3 / 4, h * 3 / 4, BoxFace), 300) << "the host's box";
    EXPECT_GT(seen.Count(w / 4, h / 4, w * 3 / 4, h * 3 / 4, BoxFace), 300) << "the visitor's box";
}

} // namespace
