// Shared by the frame loop and its tests: the frame-rate limiter's numbers and the frame-time rules.
#pragma once

namespace Application {

// How long a frame must last at least, and how many milliseconds before that the limiter stops sleeping.
struct FrameLimit {
    int minMsec;
    int margin;
};

// A client's limit from common.framerate.max and its unfocused and minimised variants (0 means unused there).
FrameLimit ClientFrameLimit(int max, int maxUnfocused, int maxMinimized, bool unfocused, bool minimized);
// A program that is not a client paces itself on the server; svFps null when sv_fps does not exist yet.
FrameLimit DedicatedFrameLimit(const float* svFps, int residualMs, float timescale);
// The margin where the rule does not fix one.
int DefaultMargin(int minMsec);
// Milliseconds to sleep in one limiter pass; 0 for none, at most 50.
int LimiterSleepMs(const FrameLimit& limit, int elapsed);

// The frame time handed to the server and client: scaled or fixed, then clamped.
int FrameMsec(int elapsed, int fixedFrameTime, float timescale);
int ClampFrameMsec(int msec, bool isClient, bool svRunning, bool& hitch);

} // namespace Application
