#include <benchmark/benchmark.h>

#include <string>

#include "Compare.h"
#include "framework/Log.h"

namespace {

Log::Logger quietLogger("bench.quiet", "", Log::Level::WARNING);

// The yardstick: a call the compiler cannot see through or remove.
__attribute__((noinline)) void EmptyCall(int, float, const char*) {
    benchmark::ClobberMemory();
}

void BM_EmptyOutOfLineCall(benchmark::State& state) {
    int i = 0;
    for (auto _ : state) EmptyCall(i++, 1.5f, "text");
}
BENCHMARK(BM_EmptyOutOfLineCall);

// A notice on a logger set to warnings: the level test alone, no formatting.
void BM_FilteredLogCall(benchmark::State& state) {
    int i = 0;
    for (auto _ : state) quietLogger.Notice("value %d of %f in %s", i++, 1.5f, "text");
}
BENCHMARK(BM_FilteredLogCall);

BENCH_COMPARE("BM_FilteredLogCall", "BM_EmptyOutOfLineCall");

} // namespace
