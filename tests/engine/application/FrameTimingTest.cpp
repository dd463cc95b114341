/*
 * Feeds plain numbers to the frame timing functions and compares the results, without running a
 * frame or reading a clock. The two limit functions yield a FrameLimit, a minimum frame time with
 * a margin, and LimiterSleepMs turns such a limit and the time already spent into a sleep. The
 * other two functions turn elapsed time into the milliseconds a frame simulates and cap them.
 */
#include <gtest/gtest.h>

#include "application/FrameTiming.h"

namespace {

using Application::FrameLimit;

TEST(FrameTimingTest, ClientFrameLimit) {
    struct Case {
        int max, maxUnfocused, maxMinimized;
        bool unfocused, minimized;
        int minMsec, margin;
    };
    // The period is 1000 / max in whole milliseconds, so 125 gives 8 and 30 gives 33. 400 would
    // give 2 and is raised to 3, which is also the result for 0, while a negative rate gives 1.
    // The margin is 2 for periods of 3 and less and 1 from 4 on.
    const Case cases[] = {
        {125, 0, 0, false, false, 8, 1},
        {0, 0, 0, false, false, 3, 2},
        {-1, 0, 0, false, false, 1, 2},
        {400, 0, 0, false, false, 3, 2},
        {250, 0, 0, false, false, 4, 1},
        {125, 0, 10, false, true, 100, 1},
        {125, 30, 0, true, true, 33, 1},     // minimised without its own limit: the unfocused one applies
        {125, 0, 0, true, true, 8, 1},
        {125, 30, 10, true, false, 33, 1},
        {125, -5, 0, true, false, 1, 2},
    };
    for (const Case& c : cases) {
        FrameLimit limit = Application::ClientFrameLimit(c.max, c.maxUnfocused, c.maxMinimized, c.unfocused, c.minimized);
        EXPECT_EQ(limit.minMsec, c.minMsec) << c.max << " " << c.maxUnfocused << " " << c.maxMinimized;
        EXPECT_EQ(limit.margin, c.margin) << c.max << " " << c.maxUnfocused << " " << c.maxMinimized;
    }
}

TEST(FrameTimingTest, DedicatedFrameLimit) {
    float fps40 = 40.0f, fps0 = 0.0f, fps3 = 3.0f;
    EXPECT_EQ(Application::DedicatedFrameLimit(nullptr, 0, 1.0f).minMsec, 1);
    EXPECT_EQ(Application::DedicatedFrameLimit(&fps0, 0, 1.0f).minMsec, 1);
    // The period of 1000 / 40 = 25 is shortened by the residual: 25 - 10 = 15 and 25 - 24 = 1,
    // while 25 - 30 is held at 0.
    FrameLimit limit = Application::DedicatedFrameLimit(&fps40, 10, 1.0f);
    EXPECT_EQ(limit.minMsec, 15);
    EXPECT_EQ(limit.margin, 1);
    limit = Application::DedicatedFrameLimit(&fps40, 24, 1.0f);
    EXPECT_EQ(limit.minMsec, 1);
    EXPECT_EQ(limit.margin, 2);
    limit = Application::DedicatedFrameLimit(&fps40, 30, 1.0f);
    EXPECT_EQ(limit.minMsec, 0);
    EXPECT_EQ(limit.margin, 2);
    EXPECT_EQ(Application::DedicatedFrameLimit(&fps40, 10, 0.5f).minMsec, 5);  // residual 10 counts as 20
    EXPECT_EQ(Application::DedicatedFrameLimit(&fps3, 0, 1.0f).minMsec, 333);
}

TEST(FrameTimingTest, LimiterSleeps) {
    struct Case {
        FrameLimit limit;
        int elapsed, sleepMs;
    };
    // The sleep is minMsec - margin - elapsed, kept between 0 and 50: 8 - 1 - 6 = 1, and 100 - 1 -
    // 0 = 99 is cut to 50.
    const Case cases[] = {
        {{8, 1}, 0, 7}, {{8, 1}, 6, 1}, {{8, 1}, 7, 0}, {{8, 1}, 9, 0},
        {{100, 1}, 0, 50}, {{100, 1}, 50, 49}, {{3, 2}, 0, 1}, {{1, 2}, 0, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(Application::LimiterSleepMs(c.limit, c.elapsed), c.sleepMs) << c.limit.minMsec << " " << c.elapsed;
}

TEST(FrameTimingTest, FrameMsec) {
    struct Case {
        int elapsed, fixed;
        float timescale;
        int msec;
    };
    // A fixed value other than 0 replaces the elapsed time. The product with the timescale is
    // raised to at least 1, so 1 * 0.5 gives 1. A timescale of 0 skips both steps, which is why -3
    // comes through unchanged.
    const Case cases[] = {
        {20, 0, 1.0f, 20}, {20, 0, 0.5f, 10}, {1, 0, 0.5f, 1}, {0, 0, 1.0f, 1}, {20, 0, 0.0f, 20},
        {7, 16, 1.0f, 16}, {7, -3, 1.0f, 1}, {7, -3, 0.0f, -3}, {10, 0, 3.0f, 30},
    };
    for (const Case& c : cases) EXPECT_EQ(Application::FrameMsec(c.elapsed, c.fixed, c.timescale), c.msec) << c.elapsed << " " << c.fixed << " " << c.timescale;
}

TEST(FrameTimingTest, ClampFrameMsec) {
    struct Case {
        int msec;
        bool isClient, svRunning;
        int clamped;
        bool hitch;
    };
    // The cap is 200 for a client with a running server and 5000 in the other cases. A hitch is
    // noted only without a client, above 500 and below 500000, and is judged by the time before
    // the cap.
    const Case cases[] = {
        {10000, true, true, 200, false}, {10000, true, false, 5000, false}, {150, true, true, 150, false},
        {500, false, false, 500, false}, {501, false, false, 501, true},     {10000, false, false, 5000, true},
        {499999, false, false, 5000, true}, {500000, false, false, 5000, false},
    };
    for (const Case& c : cases) {
        bool hitch;
        EXPECT_EQ(Application::ClampFrameMsec(c.msec, c.isClient, c.svRunning, hitch), c.clamped) << c.msec;
        EXPECT_EQ(hitch, c.hitch) << c.msec;
    }
}

} // namespace
