#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "framework/CvarSystem.h"

namespace {

constexpr int CVAR_COUNT = 1000;

// Queries in mixed letter case, as typed by users.
std::vector<std::string> Queries() {
    std::vector<std::string> names;
    for (int i = 0; i < CVAR_COUNT; i++) names.push_back("Bench.Lookup.Cvar" + std::to_string(i));
    return names;
}

std::string Folded(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

void BM_CvarLookupByName(benchmark::State& state) {
    std::vector<std::string> queries = Queries();
    for (int i = 0; i < CVAR_COUNT; i++) Cvar_Get(("bench.lookup.cvar" + std::to_string(i)).c_str(), "1", 0);
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Cvar::FindLegacyCvar(queries[i]));
        i = (i + 1) % queries.size();
    }
}
BENCHMARK(BM_CvarLookupByName);

// The yardstick: a plain map whose keys are folded to lower case, queried by folding the name.
void BM_PlainFoldedMapLookup(benchmark::State& state) {
    std::vector<std::string> queries = Queries();
    std::unordered_map<std::string, int> map;
    for (int i = 0; i < CVAR_COUNT; i++) map.emplace(Folded(queries[i]), i);
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(map.find(Folded(queries[i])));
        i = (i + 1) % queries.size();
    }
}
BENCHMARK(BM_PlainFoldedMapLookup);

} // namespace
