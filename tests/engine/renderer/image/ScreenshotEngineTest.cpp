// The screenshot commands seen from outside: the client in a 640 x 480 window on a private X server
// and the files it writes below its home path.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FullDisk.h"
#include "ProcessRunner.h"
#include "TempDir.h"
#include "XServer.h"

namespace {

class ScreenshotEngineTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.Running()) << server.Error(); }

    // Starts the engine with the window settings that the expected picture size depends on, then
    // the test's commands.
    TestSupport::ProcessResult Run(const std::vector<std::string>& commands) {
        TestSupport::ProcessOptions options;
        options.args = {"-homepath", home.Path(), "-set", "r_fullscreen", "0", "-set", "r_mode", "3"};
        options.args.insert(options.args.end(), commands.begin(), commands.end());
        options.env = {{"DISPLAY", server.Display()}, {"SDL_VIDEODRIVER", "x11"}, {"XDG_RUNTIME_DIR", cache.Path()},
                       {"MESA_SHADER_CACHE_DIR", cache.Path()}};
        options.timeout = std::chrono::seconds(60);
        auto result = TestSupport::RunProcess(options);
        // The tests search just one text. Standard output comes first in it, so positions do not
        // tell the order in time between the two streams.
        result.err = result.out + result.err;
        return result;
    }
    // A missing file reads as an empty string, so the size checks in the tests also catch a
    // picture that was never written. The extra parentheses keep the line from being read as a
    // function declaration.
    std::string Read(const std::string& path) const {
        std::ifstream in(home.Path() + "/" + path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }
    std::vector<std::string> Screenshots() const {
        std::vector<std::string> names;
        // With an error code a missing folder gives an empty list instead of an exception. The
        // names are sorted because a directory is listed in no fixed order.
        std::error_code err;
        for (const auto& entry : std::filesystem::directory_iterator(home.Path() + "/screenshots", err)) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    // New for each test, so the pictures of one test never show up in another's list.
    TestSupport::XServer server;
    TestSupport::TempDir home;
    TestSupport::TempDir cache;
};

TEST_F(ScreenshotEngineTest, NamedScreenshotsAreWrittenInEachFormat) {
    // Shows that a picture taken under an existing name replaces the file: the PNG checks below
    // would fail on this text.
    home.WriteFile("screenshots/ashgrove-mine.png", "an older file");
    // The quit waits longer than the pictures do, which leaves the engine time to take and write
    // them.
    auto result = Run({"+delay", "3f", "screenshotTGA", "t", "+delay", "3f", "screenshotPNG", "mine", "+delay", "3f", "screenshotJPEG", "j",
                       "+delay", "6f", "quit"});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_NE(result.err.find("Wrote screenshots/ashgrove-t.tga"), std::string::npos) << result.err;

    const std::string tga = Read("screenshots/ashgrove-t.tga");
    // 18 bytes of header and 640 * 480 * 3 = 921600 bytes of pixels, so uncompressed and with
    // nothing after them.
    ASSERT_EQ(tga.size(), 921618u);
    // Width and height are stored low byte first: 640 becomes 128 and 2, 480 becomes 224 and 1.
    // The 2 near the start means uncompressed true colour, the 24 the bits of a pixel.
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
    // The small disk is mounted over the folder, so it has to be there before the old picture is
    // written; otherwise that file would lie hidden beneath the mount.
    TestSupport::FullDisk disk(home.Path() + "/screenshots");
    if (!disk.Mounted()) GTEST_SKIP() << "no tmpfs: " << disk.Error();
    home.WriteFile("screenshots/ashgrove-mine.png", "an older picture");
    // Filled only after the old picture is in place, so that just the engine's own writes meet the
    // lack of space.
    ASSERT_TRUE(disk.Fill());
    auto result = Run({"+delay", "3f", "screenshotPNG", "mine", "+delay", "3f", "screenshotTGA", "new", "+delay", "6f", "quit"});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_NE(result.err.find("Failed to write file 'screenshots/ashgrove-mine.png': No space left on device"), std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("Failed to write file 'screenshots/ashgrove-new.tga': No space left on device"), std::string::npos)
        << result.err;
    EXPECT_EQ(result.err.find("Wrote"), std::string::npos) << result.err;
    EXPECT_EQ(Read("screenshots/ashgrove-mine.png"), "an older picture");
    // The exact list also proves that no partial or temporary file of either attempt is left
    // behind. The filler is what takes up the disk.
    EXPECT_EQ(Screenshots(), (std::vector<std::string>{"ashgrove-mine.png", "filler"}));
}

TEST_F(ScreenshotEngineTest, UnnamedScreenshotsAreNumberedWithinTheSecond) {
    auto result = Run({"+delay", "3f", "screenshot", "+delay", "3f", "screenshot", "+delay", "6f", "quit"});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    // The names begin with date and time in fixed width, so sorting puts the earlier picture
    // first, and within one second the lower number.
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

// Two refusals in one run: a name that leads out of the folder and a command with two names.
// Neither stops the engine, which still carries out the quit and exits with 0.
TEST_F(ScreenshotEngineTest, ANameOutsideTheScreenshotFolderIsRefused) {
    auto result = Run({"+delay", "3f", "screenshotPNG", "../x", "+delay", "3f", "screenshotTGA", "a", "b", "+delay", "3f", "quit"});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_NE(result.err.find("ScreenshotCmd: invalid file name: ../x"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("usage: screenshotTGA [name]"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("Wrote"), std::string::npos) << result.err;
    // An absent folder counts as empty here, so this holds whether or not the engine created it.
    EXPECT_TRUE(Screenshots().empty());
    // This is where "../x" would lead from the screenshots folder.
    EXPECT_FALSE(std::filesystem::exists(home.Path() + "/x.png"));
}

} // namespace
