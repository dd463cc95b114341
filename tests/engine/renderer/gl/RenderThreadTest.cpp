// The render thread's hand-over: a thread stopped right after its start, before it ever ran, still
// takes the stop and ends. Each round runs in a child process that an alarm ends should it hang.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>

#include "Deadline.h"
#include "renderer/gl/sdl_glimp.h"

namespace {

TEST(RenderThreadTest, AThreadStoppedRightAfterItsStartEnds) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(TestSupport::Scaled(std::chrono::seconds(20)));
    EXPECT_EXIT(
        {
            alarm(unsigned(seconds.count()));
            for (int round = 0; round < 50; round++) {
                if (!GLimp_SpawnRenderThread()) _exit(2);
                GLimp_ShutdownRenderThread();
                if (GLimp_RenderThreadExists()) _exit(3);
            }
            _exit(0);
        },
        testing::ExitedWithCode(0), "");
}

} // namespace
