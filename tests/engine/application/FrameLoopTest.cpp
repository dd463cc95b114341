#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include "EngineOutput.h"
#include "ProcessRunner.h"
#include "TempDir.h"

namespace {

using EngineOutput::Contains;
using EngineOutput::CountLinesStartingWith;

TEST(FrameLoopTest, DelayedQuitWaitsItsTime) {
    TestSupport::TempDir home;
    auto start = std::chrono::steady_clock::now();
    auto result = TestSupport::RunEngine(home.Path(), {"+delay", "200", "quit"});
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_TRUE(Contains(result.err, "Quitting")) << result.err;
}

TEST(FrameLoopTest, FrameDelayCountsFrames) {
    TestSupport::TempDir home;
    auto result = TestSupport::RunEngine(home.Path(), {"-set", "logs.suppression.enabled", "0", "+set", "com_speeds", "1", "+delay", "3f", "quit"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    // Queued at start-up, the delay is set in the first frame; quit runs after the third one.
    EXPECT_EQ(CountLinesStartingWith(result.err, "frame:"), 3) << result.err;
    EXPECT_TRUE(Contains(result.err, "frame:2 all:")) << result.err;
}

// The limiter holds every frame for at least 1000 / common.framerate.max milliseconds (3 at the least).
TEST(FrameLoopTest, LimiterHoldsTheFramePeriod) {
    struct Case {
        const char* maxFPS;
        int periodMs;
        int durationMs;
    };
    for (const Case& c : {Case{"10", 100, 1000}, Case{"125", 8, 500}, Case{"0", 3, 300}}) {
        TestSupport::TempDir home;
        std::string duration = std::to_string(c.durationMs);
        // A headless window reports no focus: the unfocused and minimised caps are lifted so only the one tested holds.
        auto result = TestSupport::RunEngine(home.Path(), {"-set", "logs.suppression.enabled", "0", "-set", "common.framerate.max", c.maxFPS,
                                                           "-set", "common.framerate.maxUnfocused", "0", "-set", "common.framerate.maxMinimized", "0",
                                                           "+set", "com_speeds", "1", "+delay", duration, "quit"});
        EXPECT_EQ(result.exitStatus, 0) << result.err;
        int frames = CountLinesStartingWith(result.err, "frame:");
        EXPECT_LE(frames, c.durationMs / c.periodMs + 2) << c.maxFPS;
        // How many frames fit is the machine's speed; that the loop ran at all is the limiter's.
        EXPECT_GE(frames, 2) << c.maxFPS;
    }
}

// A timing line is a new measurement each frame: suppression (on by default) does not stop it after ten.
TEST(FrameLoopTest, TimingLinesAreNotSuppressedAsRepeats) {
    TestSupport::TempDir home;
    auto result = TestSupport::RunEngine(home.Path(), {"-set", "common.framerate.max", "30", "-set", "common.framerate.maxUnfocused", "0",
                                                       "-set", "common.framerate.maxMinimized", "0", "+set", "com_speeds", "1",
                                                       "+delay", "30f", "quit"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    // A line for each of the thirty frames before the quit.
    EXPECT_GE(CountLinesStartingWith(result.err, "frame:"), 30) << result.err;
    EXPECT_EQ(result.err.find("[further messages like this will be suppressed]"), std::string::npos) << result.err;
    // The first frame also swaps the renderer's window, so its times are not always zero under load.
    EXPECT_TRUE(std::regex_search(result.err, std::regex(R"(frame:0 all: *\d+ sv: *\d+ sev:)"))) << result.err;
}

} // namespace
