// r_showImages seen from outside: the client draws its image list in a 20 x 15 grid, building the
// generic program when it is first bound, and a screenshot of the grid shows the built-in images.
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "EngineSession.h"
#include "TempDir.h"
#include "assets/image/WholeImageFile.h"
#include "XServer.h"

namespace {

TEST(ShowImagesEngineTest, TheImageListIsDrawnInAGridAndItsProgramBuiltOnFirstUse) {
    TestSupport::XServer server;
    ASSERT_TRUE(server.Running()) << server.Error();
    TestSupport::TempDir home, cache, logs;
    TestSupport::SessionOptions options;
    options.env = {{"DISPLAY", server.Display()}, {"SDL_VIDEODRIVER", "x11"}, {"XDG_RUNTIME_DIR", cache.Path()},
                   {"MESA_SHADER_CACHE_DIR", cache.Path()}};
    TestSupport::EngineSession engine(home.Path(), {"-set", "r_mode", "3", "-set", "r_lazyShaders", "2", "-set", "logs.level.default", "debug",
                                                    "+set", "r_showImages", "1", "+listImages"},
                                      logs / "engine.log", options);
    // The grid's first draw builds its program; the console answers in a frame after that one, so the
    // screenshot that follows reads a drawn grid.
    EXPECT_TRUE(engine.WaitFor("building generic shader permutation with macro: none")) << engine.Output();
    engine.Send("echo console-ready");
    EXPECT_TRUE(engine.WaitFor("console-ready")) << engine.Output();
    engine.Send("screenshotTGA grid");
    EXPECT_TRUE(TestSupport::WaitForWholeImage(home / "screenshots/ashgrove-grid.tga")) << engine.Output();
    const int status = engine.Quit();
    const std::string log = engine.Output();
    ASSERT_EQ(status, 0) << log;

    // Nothing was built at start; the grid's first draw built the generic program.
    EXPECT_EQ(log.find("glsl shaders took"), std::string::npos) << log;
    EXPECT_NE(log.find("building generic shader permutation with macro: none"), std::string::npos) << log;

    // List positions of the two images from listImages.
    int white = -1, black = -1;
    std::istringstream lines(log);
    const std::regex row("^(\\d+) .* (_white|_black)\\s*$");
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (!std::regex_match(line, m, row)) continue;
        (m[2] == "_white" ? white : black) = std::stoi(m[1]);
    }
    ASSERT_GE(white, 0) << log;
    ASSERT_GE(black, 0) << log;

    std::ifstream in(home.Path() + "/screenshots/ashgrove-grid.tga", std::ios::binary);
    const std::string tga((std::istreambuf_iterator<char>(in)), {});
    ASSERT_EQ(tga.size(), 18u + 640 * 480 * 3) << log;
    // The centre of cell i (32 x 32 pixels at 640 x 480); TGA rows run from the bottom.
    auto cell = [&](int i, int channel) {
        const int x = (i % 20) * 32 + 16, y = (i / 20) * 32 + 16;
        return static_cast<unsigned char>(tga[18 + (static_cast<std::size_t>(479 - y) * 640 + x) * 3 + channel]);
    };
    for (int channel = 0; channel < 3; ++channel) {
        EXPECT_EQ(cell(white, channel), 255) << "white cell " << white << ", channel " << channel;
        EXPECT_EQ(cell(black, channel), 0) << "black cell " << black << ", channel " << channel;
    }
}

} // namespace
