#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "Compare.h"
#include "framework/CommandSystem.h"

namespace {

constexpr int SCRIPT_LINES = 10000;

std::string Script() {
    std::string script;
    for (int i = 0; i < SCRIPT_LINES; i++) script += "set bench.script.cvar" + std::to_string(i % 500) + " \"value " + std::to_string(i) + "\"\n";
    return script;
}

// A configuration-like script already in memory: one "set" per line over a few hundred cvars.
// The exec benchmark beside the file system measures the whole path, file read included.
void BM_ExecuteSetScript(benchmark::State& state) {
    const std::string script = Script();
    for (auto _ : state) {
        Cmd::BufferCommandText(script);
        Cmd::ExecuteCommandBuffer();
    }
    state.SetItemsProcessed(state.iterations() * SCRIPT_LINES);
    state.SetLabel("items = script lines");
}
BENCHMARK(BM_ExecuteSetScript)->Unit(benchmark::kMillisecond);

// The yardstick: split the same text into lines and each line into words (double quotes group),
// into a vector of strings kept across lines.
void BM_PlainTokenizeScript(benchmark::State& state) {
    const std::string script = Script();
    std::vector<std::string> words;
    for (auto _ : state) {
        std::size_t pos = 0;
        while (pos < script.size()) {
            std::size_t end = script.find('\n', pos);
            if (end == std::string::npos) end = script.size();
            words.clear();
            std::size_t i = pos;
            while (i < end) {
                while (i < end && script[i] == ' ') i++;
                if (i == end) break;
                std::size_t start = i;
                if (script[i] == '"') {
                    std::size_t close = script.find('"', i + 1);
                    if (close == std::string::npos || close > end) close = end;
                    words.emplace_back(script, i + 1, close - i - 1);
                    i = close + 1;
                    continue;
                }
                while (i < end && script[i] != ' ') i++;
                words.emplace_back(script, start, i - start);
            }
            benchmark::DoNotOptimize(words.data());
            pos = end + 1;
        }
    }
    state.SetItemsProcessed(state.iterations() * SCRIPT_LINES);
}
BENCHMARK(BM_PlainTokenizeScript)->Unit(benchmark::kMillisecond);

BENCH_COMPARE("BM_ExecuteSetScript", "BM_PlainTokenizeScript");

} // namespace
