/*
 * Pure arithmetic without state or clock: one group of functions picks the minimum frame length
 * and the sleeps that lead to it, the other turns the measured time into the step for server and
 * client. FrameMsec comes first and ClampFrameMsec takes its result.
 */
#include "application/FrameTiming.h"

#include <algorithm>

namespace Application {

namespace {
// Even an unlimited client keeps a 3 ms minimum frame time.
constexpr int MIN_CLIENT_MSEC = 3;
constexpr int MAX_SLEEP_MS = 50;
constexpr int CLIENT_CLAMP_WITH_SERVER = 200;
constexpr int FRAME_CLAMP = 5000;
} // namespace

int DefaultMargin(int minMsec) {
    return minMsec < 4 ? 2 : 1;
}

FrameLimit ClientFrameLimit(int max, int maxUnfocused, int maxMinimized, bool unfocused, bool minimized) {
    int n = max;
    // A variant of 0 falls through: a minimised, unfocused window without a minimised limit uses
    // the unfocused one.
    if (minimized && maxMinimized != 0) n = maxMinimized;
    else if (unfocused && maxUnfocused != 0) n = maxUnfocused;
    if (n < 0) return {1, 2};
    if (n == 0) return {MIN_CLIENT_MSEC, 2};
    // Integer division rounds down, so 144 fps gives 6 ms.
    int minMsec = std::max(1000 / n, MIN_CLIENT_MSEC);
    return {minMsec, DefaultMargin(minMsec)};
}

FrameLimit DedicatedFrameLimit(const float* svFps, int residualMs, float timescale) {
    // An sv_fps of 0 or below gives no frame length: pace like a missing sv_fps.
    if (!svFps || !(*svFps > 0.0f)) return {1, 2};
    int frameMs = static_cast<int>(1000.0f / *svFps);
    // Residual time is in scaled milliseconds: at 40 fps, 10 ms left over at timescale 2 are 5
    // real ms, leaving 20 to wait.
    int residual = timescale != 0.0f ? static_cast<int>(static_cast<float>(residualMs) / timescale) : residualMs;
    if (residual > frameMs) return {0, 2};
    int minMsec = frameMs - residual;
    return {minMsec, DefaultMargin(minMsec)};
}

int LimiterSleepMs(const FrameLimit& limit, int elapsed) {
    int sleepMs = limit.minMsec - limit.margin - elapsed;
    if (sleepMs <= 0) return 0;
    return std::min(sleepMs, MAX_SLEEP_MS);
}

int FrameMsec(int elapsed, int fixedFrameTime, float timescale) {
    if (fixedFrameTime > 0) return fixedFrameTime;
    if (fixedFrameTime < 0) return timescale != 0.0f ? 1 : fixedFrameTime;
    if (timescale == 0.0f) return elapsed;
    int msec = static_cast<int>(static_cast<float>(elapsed) * timescale);
    // Truncation could stop time: 3 ms at timescale 0.25 would become 0.
    return std::max(msec, 1);
}

int ClampFrameMsec(int msec, bool isClient, bool svRunning, bool& hitch) {
    hitch = false;
    if (isClient) return std::min(msec, svRunning ? CLIENT_CLAMP_WITH_SERVER : FRAME_CLAMP);
    // Judged before the clamp: 7000 ms is a hitch and returns 5000.
    hitch = msec >= 501 && msec <= 499999;
    return std::min(msec, FRAME_CLAMP);
}

} // namespace Application
