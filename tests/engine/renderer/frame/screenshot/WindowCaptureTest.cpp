// The engine's own screenshot against what the X server shows: ImageMagick captures the root window
// of a private 640 x 480 server while the client's window fills it with the image grid.
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "EngineSession.h"
#include "assets/image/PngPicture.h"
#include "ProcessRunner.h"
#include "TempDir.h"
#include "assets/image/WholeImageFile.h"
#include "XServer.h"

namespace {

using PngPicture::RgbPicture;
using PngPicture::Read;

TEST(WindowCaptureTest, TheScreenshotHoldsWhatTheWindowShows) {
    TestSupport::XServer server(640, 480);
    ASSERT_TRUE(server.Running()) << server.Error();
    TestSupport::TempDir home, cache, logs;
    const std::map<std::string, std::string> env = {{"DISPLAY", server.Display()}, {"SDL_VIDEODRIVER", "x11"},
                                                    {"XDG_RUNTIME_DIR", cache.Path()}, {"MESA_SHADER_CACHE_DIR", cache.Path()}};
    // The grid of images stays the same from frame to frame; the window stays up until the capture is taken.
    TestSupport::SessionOptions options;
    options.env = env;
    TestSupport::EngineSession engine(home.Path(), {"-set", "r_mode", "3", "-set", "logs.level.default", "debug", "+set", "r_showImages", "1"},
                                      logs / "engine.log", options);
    // The grid's first draw builds its program; the console answers in a frame after that one, so the
    // screenshot that follows reads a drawn grid.
    EXPECT_TRUE(engine.WaitFor("building generic shader permutation with macro: none")) << engine.Output();
    engine.Send("echo console-ready");
    EXPECT_TRUE(engine.WaitFor("console-ready")) << engine.Output();
    engine.Send("screenshotPNG window");

    const std::string shot = home.Path() + "/screenshots/ashgrove-window.png";
    const std::string capture = cache.Path() + "/root.png";
    const bool ready = TestSupport::WaitForWholeImage(shot);
    TestSupport::ProcessResult captured;
    if (ready) {
        TestSupport::ProcessOptions import;
        import.program = "/usr/bin/import";
        import.args = {"-display", server.Display(), "-window", "root", capture};
        import.env = env;
        import.timeout = std::chrono::seconds(20);
        captured = TestSupport::RunProcess(import);
    }
    const int status = engine.Quit();
    ASSERT_EQ(status, 0) << engine.Output();
    ASSERT_TRUE(ready) << engine.Output();
    ASSERT_EQ(captured.exitStatus, 0) << captured.out << captured.err;

    std::optional<RgbPicture> own = Read(shot), seen = Read(capture);
    ASSERT_TRUE(own && seen);
    ASSERT_EQ(own->width, 640);
    ASSERT_EQ(own->height, 480);
    ASSERT_EQ(seen->width, 640);
    ASSERT_EQ(seen->height, 480);
    int differing = 0, white = 0, black = 0;
    for (size_t p = 0; p < own->rgb.size(); p += 3) {
        bool same = true;
        for (int k = 0; k < 3; k++) same = same && std::abs(own->rgb[p + k] - seen->rgb[p + k]) <= 2;
        differing += !same;
        white += own->rgb[p] == 255 && own->rgb[p + 1] == 255 && own->rgb[p + 2] == 255;
        black += own->rgb[p] == 0 && own->rgb[p + 1] == 0 && own->rgb[p + 2] == 0;
    }
    // A picture worth comparing: the white and black cells are both there.
    EXPECT_GT(white, 32 * 32 / 2);
    EXPECT_GT(black, 32 * 32 / 2);
    EXPECT_LT(differing, 640 * 480 / 100);
}

} // namespace
