#include <benchmark/benchmark.h>

#include <string>

#include "framework/CommandSystem.h"

namespace {

constexpr int SCRIPT_LINES = 10000;

// A configuration-like script: one "set" per line over a few hundred cvars.
void BM_ExecuteSetScript(benchmark::State& state) {
    std::string script;
    for (int i = 0; i < SCRIPT_LINES; i++) script += "set bench.script.cvar" + std::to_string(i % 500) + " \"value " + std::to_string(i) + "\"\n";
    for (auto _ : state) {
        Cmd::BufferCommandText(script);
        Cmd::ExecuteCommandBuffer();
    }
    state.SetItemsProcessed(state.iterations() * SCRIPT_LINES);
    state.SetLabel("items = script lines");
}
BENCHMARK(BM_ExecuteSetScript)->Unit(benchmark::kMillisecond);

} // namespace
