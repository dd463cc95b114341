// The screenshot commands seen from outside: the client in a 640 x 480 window on a private X server
// and the files it writes below its home path.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "EngineSession.h"
#include "FullDisk.h"
#include "ProcessRunner.h"
#include "TempDir.h"
#include "assets/image/WholeImageFile.h"
#include "XServer.h"

namespace {

class ScreenshotEngineTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.Running()) << server.Error(); }

    // Starts the client in a 640 x 480 window and runs the line at its console (its commands in one
    // frame) once it answers there.
    void Run(const std::string& line) {
        TestSupport::SessionOptions options;
        options.env = {{"DISPLAY", server.Display()}, {"SDL_VIDEODRIVER", "x11"}, {"XDG_RUNTIME_DIR", cache.Path()},
                       {"MESA_SHADER_CACHE_DIR", cache.Path()}};
        engine.emplace(home.Path(), std::vector<std::string>{"-set", "r_mode", "3"}, logs / "engine.log", options);
        engine->Send("echo console-ready");
        EXPECT_TRUE(engine->WaitFor("console-ready")) << engine->Output();
        engine->Send(line);
    }
    // Waits for the file below the home path to hold a whole image.
    void ExpectWritten(const std::string& path) {
        EXPECT_TRUE(TestSupport::WaitForWholeImage(home / path)) << path << "\n" << engine->Output();
    }
    // Quits the client: its exit status and its output.
    TestSupport::ProcessResult Quit() {
        TestSupport::ProcessResult result;
        result.exitStatus = engine->Quit();
        result.err = engine->Output();
        return result;
    }
    std::string Read(const std::string& path) const {
        std::ifstream in(home.Path() + "/" + path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }
    std::vector<std::string> Screenshots() const {
        std::vector<std::string> names;
        std::error_code err;
        for (const auto& entry : std::filesystem::directory_iterator(home.Path() + "/screenshots", err)) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    TestSupport::XServer server;
    TestSupport::TempDir home;
    TestSupport::TempDir cache;
    TestSupport::TempDir logs;
    std::optional<TestSupport::EngineSession> engine;
};

TEST_F(ScreenshotEngineTest, NamedScreenshotsAreWrittenInEachFormat) {
    home.WriteFile("screenshots/ashgrove-mine.png", "an older file");
    Run("screenshotTGA t; screenshotPNG mine; screenshotJPEG j");
    for (const char* path : {"screenshots/ashgrove-t.tga", "screenshots/ashgrove-mine.png", "screenshots/ashgrove-j.jpg"}) ExpectWritten(path);
    auto result = Quit();
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_NE(result.err.find("Wrote screenshots/ashgrove-t.tga"), std::string::npos) << result.err;

    const std::string tga = Read("screenshots/ashgrove-t.tga");
    ASSERT_EQ(tga.size(), 921618u);
    const unsigned char header[18] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 640 & 255, 640 >> 8, 480 & 255, 480 >> 8, 24, 0};
    EXPECT_EQ(tga.substr(0, 18), std::string(reinterpret_cast<const char*>(header), 18));

    const std::string png = Read("screenshots/ashgrove-mine.png");
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
    // Width and height of the IHDR chunk, big-endian.
    EXPECT_EQ(png.substr(16, 8), std::string("\0\0\x02\x80\0\0\x01\xe0", 8));

    const std::string jpeg = Read("screenshots/ashgrove-j.jpg");
    ASSERT_GT(jpeg.size(), 4u);
    EXPECT_EQ(jpeg.substr(0, 3), "\xff\xd8\xff");
}

// A screenshot taken again under its name on a full disk keeps the picture that was there.
TEST_F(ScreenshotEngineTest, AFullDiskKeepsTheOldScreenshot) {
    TestSupport::FullDisk disk(home.Path() + "/screenshots");
    if (!disk.Mounted()) GTEST_SKIP() << "no tmpfs: " << disk.Error();
    home.WriteFile("screenshots/ashgrove-mine.png", "an older picture");
    ASSERT_TRUE(disk.Fill());
    Run("screenshotPNG mine; screenshotTGA new");
    // The back end writes them in order: the second failure comes after the first.
    EXPECT_TRUE(engine->WaitFor("Failed to write file 'screenshots/ashgrove-new.tga'")) << engine->Output();
    auto result = Quit();
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_NE(result.err.find("Failed to write file 'screenshots/ashgrove-mine.png': No space left on device"), std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("Failed to write file 'screenshots/ashgrove-new.tga': No space left on device"), std::string::npos)
        << result.err;
    EXPECT_EQ(result.err.find("Wrote"), std::string::npos) << result.err;
    EXPECT_EQ(Read("screenshots/ashgrove-mine.png"), "an older picture");
    EXPECT_EQ(Screenshots(), (std::vector<std::string>{"ashgrove-mine.png", "filler"}));
}

TEST_F(ScreenshotEngineTest, UnnamedScreenshotsAreNumberedWithinTheSecond) {
    Run("screenshot; screenshot");
    // Each name is printed once its screenshot is written.
    const std::string wrote = "Wrote screenshots/";
    ASSERT_TRUE(engine->WaitFor(wrote)) << engine->Output();
    ASSERT_TRUE(engine->WaitFor(wrote, std::chrono::seconds(90), engine->Output().find(wrote) + 1)) << engine->Output();
    const std::string queued = engine->Output();
    const std::regex printed("Wrote (screenshots/ashgrove_[^ \n]+\\.jpg)");
    for (std::sregex_iterator it(queued.begin(), queued.end(), printed); it != std::sregex_iterator(); ++it) ExpectWritten((*it)[1]);
    auto result = Quit();
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    std::vector<std::string> names = Screenshots();
    ASSERT_EQ(names.size(), 2u) << result.err;
    const std::regex pattern("ashgrove_(\\d{4}-\\d{2}-\\d{2}_\\d{6})_(\\d{3})\\.jpg");
    std::smatch first, second;
    ASSERT_TRUE(std::regex_match(names[0], first, pattern)) << names[0];
    ASSERT_TRUE(std::regex_match(names[1], second, pattern)) << names[1];
    EXPECT_EQ(first[2], "000");
    // Both were queued in one frame; only a second that ended between them gives two 000 files.
    if (first[1] == second[1]) EXPECT_EQ(second[2], "001");
    else EXPECT_EQ(second[2], "000");
}

TEST_F(ScreenshotEngineTest, ANameOutsideTheScreenshotFolderIsRefused) {
    Run("screenshotPNG ../x; screenshotTGA a b");
    EXPECT_TRUE(engine->WaitFor("usage: screenshotTGA [name]")) << engine->Output();
    auto result = Quit();
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_NE(result.err.find("ScreenshotCmd: invalid file name: ../x"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("usage: screenshotTGA [name]"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("Wrote"), std::string::npos) << result.err;
    EXPECT_TRUE(Screenshots().empty());
    EXPECT_FALSE(std::filesystem::exists(home.Path() + "/x.png"));
}

} // namespace
