// The console keys pressed on a private X server: each of them opens and closes the console on the main
// screen and in a game; a console opened from the command line shows the lines printed after it.
#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../renderer/assets/image/PngPicture.h"
#include "EngineSession.h"
#include "ProcessRunner.h"
#include "TempDir.h"
#include "XServer.h"

namespace {

using namespace std::chrono_literals;

constexpr int WIDTH = 640, HEIGHT = 480;

class ConsoleKeysSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        server = std::make_unique<TestSupport::XServer>(1024, 768);
        ASSERT_TRUE(server->Running()) << server->Error();
    }
    void TearDown() override {
        engine.reset();
        server.reset();
    }

    void Start(std::vector<std::string> args) {
        std::vector<std::string> all = {"-set", "net_enabled", "0", "-set", "r_mode", "3", "-set", "con_colorAlpha", "1"};
        all.insert(all.end(), args.begin(), args.end());
        TestSupport::SessionOptions options;
        options.env = {{"DISPLAY", server->Display()}, {"SDL_VIDEODRIVER", "x11"}};
        engine = std::make_unique<TestSupport::EngineSession>(home.Path(), all, home / "engine.log", options);
    }

    void Xdotool(std::vector<std::string> args) {
        TestSupport::ProcessOptions options;
        options.program = "/usr/bin/xdotool";
        options.args = std::move(args);
        options.env = {{"DISPLAY", server->Display()}};
        TestSupport::ProcessResult run = TestSupport::RunProcess(options);
        EXPECT_EQ(run.exitStatus, 0) << run.err;
    }
    void Type(const std::string& line) {
        Xdotool({"type", "--delay", "5", line});
        Xdotool({"key", "Return"});
    }

    // The key opens the console (a typed line runs), closes it (text typed then does not reach the console
    // line) and opens it again; it is left closed. Key events reach the engine in order, so the last line
    // runs after the others. Enter is not pressed while the console is closed: on the main screen it starts
    // the chosen map.
    void CheckToggles(const std::string& key, const std::string& tag) {
        size_t mark = engine->Mark();
        Xdotool({"key", key});
        Type("/echo open" + tag);
        Xdotool({"key", key});
        Xdotool({"type", "--delay", "5", "/echo nil" + tag});
        Xdotool({"key", key});
        Type("/echo again" + tag);
        ASSERT_TRUE(engine->WaitFor("]/echo again" + tag, 60s, mark)) << key << ": " << engine->Output().substr(mark);
        std::string typed = engine->Output().substr(mark);
        EXPECT_NE(typed.find("]/echo open" + tag), std::string::npos) << key << " did not open the console: " << typed;
        EXPECT_EQ(typed.find("echo nil" + tag), std::string::npos) << key << " did not close the console: " << typed;
        Xdotool({"key", key});
    }

    std::unique_ptr<TestSupport::XServer> server;
    TestSupport::TempDir home;
    std::unique_ptr<TestSupport::EngineSession> engine;
};

TEST_F(ConsoleKeysSessionTest, ConsoleKeysOpenAndCloseTheConsoleOnTheMainScreenAndInGame) {
    Start({});
    ASSERT_TRUE(engine->WaitFor("Loaded cgame VM module")) << engine->Output();
    engine->Send("echo main screen up");
    ASSERT_TRUE(engine->WaitFor("main screen up")) << engine->Output();
    CheckToggles("grave", "1");
    CheckToggles("F11", "2");

    engine->Send("devmap plaza");
    ASSERT_TRUE(engine->WaitForLevel()) << engine->Output();
    CheckToggles("grave", "3");
    CheckToggles("F11", "4");
    EXPECT_EQ(engine->Quit(), 0) << engine->Output();
}

// Rows of the left half of the picture holding text, as runs [top, bottom) from the top down.
std::vector<std::pair<int, int>> TextBands(const PngPicture::RgbPicture& picture, int bottom) {
    std::vector<std::pair<int, int>> bands;
    bool inBand = false;
    for (int y = 0; y < bottom; y++) {
        bool text = false;
        for (int x = 12; x < picture.width / 2 && !text; x++) {
            const uint8_t* p = &picture.rgb[(size_t(y) * picture.width + x) * 3];
            text = std::max({p[0], p[1], p[2]}) > 150;
        }
        if (text && !inBand) bands.emplace_back(y, y + 1);
        if (text) bands.back().second = y + 1;
        inBand = text;
    }
    return bands;
}

TEST_F(ConsoleKeysSessionTest, ConsoleOpenedAtStartUpShowsTheLinesPrintedAfterIt) {
    // Without the slide-in the console is whole from the frame after it opened.
    Start({"-set", "con_animationType", "0", "+toggleConsole", "+echo", "console opened"});
    // After the module has loaded, past the command line's own log line.
    ASSERT_TRUE(engine->WaitFor("Loaded cgame VM module")) << engine->Output();
    ASSERT_TRUE(engine->WaitFor("console opened", 90s, engine->Output().find("Loaded cgame VM module"))) << engine->Output();
    for (int i = 0; i < 3; i++) engine->Send("echo printed later");
    ASSERT_TRUE(engine->WaitFor("printed later")) << engine->Output();
    engine->Send("screenshotPNG late");
    ASSERT_TRUE(engine->WaitFor("Wrote screenshots/ashgrove-late.png")) << engine->Output();
    EXPECT_EQ(engine->Quit(), 0) << engine->Output();

    std::optional<PngPicture::RgbPicture> picture = PngPicture::Read(home / "screenshots/ashgrove-late.png");
    ASSERT_TRUE(picture);
    ASSERT_EQ(picture->width, WIDTH);
    ASSERT_EQ(picture->height, HEIGHT);
    // The console covers a little more than the upper half; its last text row is the input line.
    std::vector<std::pair<int, int>> bands = TextBands(*picture, HEIGHT * 6 / 10);
    // A page of scrollback, ending with the newest lines just above the input line.
    ASSERT_GE(bands.size(), 10u);
    std::vector<int> pitches;
    for (size_t i = 1; i + 1 < bands.size(); i++) pitches.push_back(bands[i].first - bands[i - 1].first);
    std::nth_element(pitches.begin(), pitches.begin() + pitches.size() / 2, pitches.end());
    int pitch = pitches[pitches.size() / 2];
    // Between them at most the row that marks a scrolled-back view; glyph tops differ by a few pixels.
    int newest = bands[bands.size() - 2].first, input = bands.back().first;
    EXPECT_LE(input - newest, 3 * pitch) << "newest line at " << newest << ", input at " << input << ", pitch " << pitch;
}

} // namespace
