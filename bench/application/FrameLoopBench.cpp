// CPU of an idle frame without the limiter's wait: nothing queued, no server, no client.
#include <benchmark/benchmark.h>

#include "application/ClientInterface.h"
#include "application/Events.h"
#include "application/FrameLoop.h"
#include "framework/Errors.h"

namespace {

void BM_IdleFrame(benchmark::State& state) {
    for (auto _ : state) {
        // What one frame does besides sleeping: the autosave check, one limiter pass, then the rest.
        Com_AutosaveConfig(Sys::Milliseconds());
        Com_EventLoop();
        Application::GetClient().ProcessInput();
        Com_FrameAfterLimiter(Sys::Milliseconds(), 8);
    }
}
BENCHMARK(BM_IdleFrame)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

void BM_IdleEventLoopPass(benchmark::State& state) {
    for (auto _ : state) Com_EventLoop();
}
BENCHMARK(BM_IdleEventLoopPass)->Unit(benchmark::kMicrosecond);

} // namespace
