/*
 * Runs the main loop's frame: saves changed configuration, waits until the frame is due while
 * still handling events, then runs buffered commands, the server, new events, delayed commands and
 * the client, in that order. The wait and the frame length are computed by the functions of
 * FrameTiming.h; the code here feeds them cvars and clock readings. Each input poll renews
 * frameTime, and once the wait is over that value becomes lastFrameTime, from which the next
 * frame's elapsed time is measured.
 */
#include "application/FrameLoop.h"

#include <cerrno>
#include <ctime>
#include <optional>
#include <string>

#include "application/Application.h"
#include "application/ClientInterface.h"
#include "application/ConfigWriter.h"
#include "application/Events.h"
#include "application/FrameTiming.h"
#include "application/ServerInterface.h"
#include "framework/CommandSystem.h"
#include "framework/Cvar.h"
#include "framework/DelayedCommands.h"
#include "framework/Errors.h"
#include "framework/Log.h"

namespace {

constexpr unsigned TIME_OVERFLOW_MSEC = 0x7F000000;
constexpr const char TIME_OVERFLOW_TEXT[] = "Shutting down to prevent time overflow";
constexpr const char HITCH_TEXT[] = "Hitch: %i msec frame time";
constexpr const char SPEEDS_TEXT[] = "frame:%i all:%3i sv:%3i sev:%3i cev:%3i cl:%3i gm:%3i rf:%3i bk:%3i";
constexpr const char TRACES_TEXT[] = "%4i traces  (%ib %ip %it) %4i points";
constexpr const char WATCHDOG_WARNING[] = "watchdog will trigger in 4 seconds";
constexpr const char WATCHDOG_TRIGGER[] = "Idle server with no map \u2014 triggering watchdog";

Cvar::Cvar<bool> demoTimedemo("demo.timedemo", "Whether to show timing statistics at the end of a demo", Cvar::TEMPORARY | Cvar::CHEAT, false);
Cvar::Callback<Cvar::Cvar<bool>> sv_cheats("sv_cheats", "can cheats be used in the current game", Cvar::SYSTEMINFO | Cvar::ROM, true, Cvar::SetCheatsAllowed);
Cvar::Cvar<int> fixedFrameTime("common.fixedFrameTime", "in milliseconds, forces the frame time, 0 for no effect", Cvar::CHEAT, 0);
Cvar::Cvar<int> maxFPS("common.framerate.max", "the max framerate, 0 for unlimited", 0, 125);
Cvar::Cvar<int> maxFPSUnfocused("common.framerate.maxUnfocused", "the max framerate when the game is unfocused, 0 for unlimited", 0, 0);
Cvar::Cvar<int> maxFPSMinimized("common.framerate.maxMinimized", "the max framerate when the game is minimized, 0 for unlimited", 0, 0);
Cvar::Cvar<int> watchdogTime("common.watchdogTime", "seconds of server running without a map after which common.watchdogCmd is executed", 0, 60);
Cvar::Cvar<std::string> watchdogCmd("common.watchdogCmd", "the command triggered by the watchdog, empty for /quit", 0, "");
Cvar::Cvar<bool> showTraceStats("common.showTraceStats", "are physics traces stats printed each frame", Cvar::CHEAT, false);

bool initComplete = false;
int frameTime = 0;
int lastFrameTime = 0;
int frameCount = 0;
// 0 means the watchdog is not counting; RunWatchdog stores the start time on its next call without
// a running server.
int watchdogStart = 0;
bool watchdogWarned = false;

void SleepMs(int msec) {
    timespec remaining{msec / 1000, (msec % 1000) * 1000000L};
    // nanosleep writes the unslept rest back into the same struct, so a signal only interrupts the
    // wait: the loop resumes with what is left. Any other error ends the sleep.
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}

Application::FrameLimit CurrentFrameLimit() {
    // With a margin above the minimum the limiter never sleeps; it only polls until the
    // millisecond clock has moved by 1.
    if (demoTimedemo.Get()) return {1, 2};
    if (!Application::IsClient()) {
        std::optional<float> fps = Application::GetServer().FrameRate();
        return Application::DedicatedFrameLimit(fps ? &*fps : nullptr, Application::GetServer().ResidualTime(), Application::Timescale());
    }
    return Application::ClientFrameLimit(maxFPS.Get(), maxFPSUnfocused.Get(), maxFPSMinimized.Get(), Application::WindowUnfocused(),
                                         Application::WindowMinimized());
}

void PollInput() {
    Com_EventLoop();
    Application::GetClient().ProcessInput();
    // Read after the events are handled, so the time they took counts towards the frame's minimum
    // length.
    frameTime = Sys::Milliseconds();
}

// Sleeps in slices of at most 50 ms, handling events between them, until the frame has lasted long enough.
int RunLimiter() {
    // Read once per wait: a framerate cvar or window state changed by an event during the wait
    // applies from the next frame.
    Application::FrameLimit limit = CurrentFrameLimit();
    PollInput();
    // A clock behind the last frame would make elapsed negative and stretch the wait; starting
    // again from now costs one minimum frame at most.
    if (frameTime < lastFrameTime) lastFrameTime = frameTime;
    int elapsed = frameTime - lastFrameTime;
    while (elapsed < limit.minMsec) {
        // At 125 fps the limit is 8 ms with margin 1: from elapsed 0 this sleeps 7 ms, then polls
        // without sleeping until 8 is reached.
        int sleepMs = Application::LimiterSleepMs(limit, elapsed);
        if (sleepMs > 0) SleepMs(sleepMs);
        PollInput();
        elapsed = frameTime - lastFrameTime;
    }
    return elapsed;
}

// Counts the time without a running server across frames. With the default 60 seconds it warns
// once after more than 56 seconds and buffers the command after more than 60, then starts counting
// anew.
void RunWatchdog() {
    if (Application::GetServer().Running()) {
        watchdogStart = 0;
        watchdogWarned = false;
        return;
    }
    if (watchdogTime.Get() == 0) return;
    int now = Sys::Milliseconds();
    if (watchdogStart == 0) {
        watchdogStart = now;
        return;
    }
    // Widened to 64 bits before use, since a large number of seconds times 1000 would not fit an
    // int.
    int64_t limit = static_cast<int64_t>(watchdogTime.Get()) * 1000;
    if (!watchdogWarned && now - watchdogStart > limit - 4000) {
        Log::Warn(WATCHDOG_WARNING);
        watchdogWarned = true;
        return;
    }
    if (now - watchdogStart > limit) {
        Log::Notice(WATCHDOG_TRIGGER);
        watchdogStart = 0;
        watchdogWarned = false;
        std::string command = watchdogCmd.Get();
        Cmd::BufferCommandText(command.empty() ? "quit" : command, false);
    }
}

void PrintTraceStats() {
    Application::TraceCounters& counters = Application::GetServer().Traces();
    Log::StatisticsLogger().Notice(TRACES_TEXT, counters.traces, counters.brushTraces, counters.patchTraces,
                                   counters.triangleTraces, counters.pointContents);
    // counters is a reference, so this zeroes the server's own counts and the next line printed
    // starts from nothing.
    counters = Application::TraceCounters();
}

// One file of the autosave; true when it was written.
bool AutosaveFile(const char* name, configWriter_t writer, AutosaveRetry& retry, int now) {
    std::string failure;
    bool written = Com_WriteConfigToFile(name, writer, failure);
    if (retry.Record(written, now)) Log::Notice("%s", failure);
    return written;
}

// One retry state per file, so a failing write of one does not delay the other.
AutosaveRetry cvarRetry;
AutosaveRetry bindingsRetry;

} // namespace

bool Application::TimedemoOn() {
    return demoTimedemo.Get();
}

void Com_ReplayDeferredBinds() {
    Application::Client& client = Application::GetClient();
    if (!client.VideoInitialized()) return;
    for (const std::string& bind : client.TakeDeferredBinds()) Cmd::BufferCommandText(bind, false);
}

void Com_SetInitComplete() {
    initComplete = true;
}

void Com_SetFrameTime(int msec) {
    frameTime = msec;
}

int Com_FrameTime() {
    return frameTime;
}

void Com_AutosaveConfig(int now, bool final) {
    if (!initComplete) return;
    constexpr int archiveBits = Cvar::ARCHIVE | Cvar::ARCHIVED;
    // MayTry comes first, so the change bits stay set while a retry is waiting. They are cleared
    // before the write, not after it: a cvar changed during the write sets its bit again and is
    // saved next time.
    if ((final || cvarRetry.MayTry(now)) && (Cvar::modifiedFlags.fetch_and(~archiveBits) & archiveBits)) {
        if (!AutosaveFile("autogen.cfg", Cvar::WriteArchive, cvarRetry, now)) Cvar::modifiedFlags.fetch_or(Cvar::ARCHIVED);
    }
    Application::Client& client = Application::GetClient();
    if ((final || bindingsRetry.MayTry(now)) && client.TakeBindingsModified()) {
        if (!AutosaveFile("keybindings.cfg", Com_WriteBindings, bindingsRetry, now)) client.SetBindingsModified();
    }
}

void Com_Frame() {
    Com_AutosaveConfig(Sys::Milliseconds());

    int frameStart = Sys::Milliseconds();
    // The limit is 2,130,706,432 ms, about 24.7 days; the unsigned cast makes a negative time
    // exceed it too.
    if (static_cast<unsigned>(frameStart) > TIME_OVERFLOW_MSEC) Sys::Error(TIME_OVERFLOW_TEXT);

    Com_FrameAfterLimiter(frameStart, RunLimiter());
}

void Com_FrameAfterLimiter(int frameStart, int elapsed) {
    Application::Client& client = Application::GetClient();
    client.ClearLevelStartInputBlock();
    Com_ReplayDeferredBinds();
    Cmd::ExecuteCommandBuffer();

    // Takes the time at which the wait ended, not the current time, so the work below counts
    // towards the next frame: 5 ms of work in an 8 ms frame leaves about 3 ms to wait.
    lastFrameTime = frameTime;
    bool isClient = Application::IsClient();
    bool hitch;
    int msec = Application::ClampFrameMsec(Application::FrameMsec(elapsed, fixedFrameTime.Get(), Application::Timescale()), isClient,
                                           Application::GetServer().Running(), hitch);
    if (hitch) Log::Warn(HITCH_TEXT, msec);

    // Read once, so every time stamp of this frame exists or none does, even if a command changes
    // the setting midway.
    bool speeds = Application::FrameSpeeds();
    int timeBeforeServer = speeds ? Sys::Milliseconds() : 0;
    Application::GetServer().Frame(msec);
    int timeBeforeEvents = speeds ? Sys::Milliseconds() : 0;

    // Also delivers the loopback packets the server frame has just sent, so a local client sees
    // them in this frame.
    Com_EventLoop();
    Cmd::RunDelayedCommands();
    Cmd::ExecuteCommandBuffer();
    int timeAfterEvents = speeds ? Sys::Milliseconds() : 0;

    if (client.Running()) client.Frame(msec);
    int timeAfterClient = speeds ? Sys::Milliseconds() : 0;

    if (!isClient) RunWatchdog();

    if (speeds && Log::defaultLogger.Enabled(Log::Level::NOTICE)) {
        int gameModule = Application::GetServer().GameModuleTime();
        int frontEnd, backEnd;
        client.GetRendererTimes(frontEnd, backEnd);
        // Nested times are subtracted to avoid counting them twice: a server frame of 12 ms with 8
        // in the game module prints sv 4 and gm 8.
        Log::StatisticsLogger().Notice(SPEEDS_TEXT, frameCount, timeAfterClient - timeBeforeServer,
                                       timeBeforeEvents - timeBeforeServer - gameModule, timeBeforeServer - frameStart,
                                       timeAfterEvents - timeBeforeEvents,
                                       timeAfterClient - timeAfterEvents - (frontEnd + backEnd), gameModule, frontEnd, backEnd);
    }
    if (showTraceStats.Get()) PrintTraceStats();

    frameCount++;
}
