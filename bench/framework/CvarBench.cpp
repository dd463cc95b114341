#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "Compare.h"
#include "framework/CvarSystem.h"

namespace {

constexpr int CVAR_COUNT = 1000;

// Queries in mixed letter case, as typed by users.
std::vector<std::string> Queries() {
    std::vector<std::string> names;
    for (int i = 0; i < CVAR_COUNT; i++) names.push_back("Bench.Lookup.Cvar" + std::to_string(i));
    return names;
}

// Folds into a buffer the caller keeps, so the yardstick does not allocate per look-up.
void FoldInto(std::string& out, const std::string& text) {
    out.assign(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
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

// The yardstick: a plain map whose keys are folded to lower case, queried by folding the name into
// a reused buffer.
void BM_PlainFoldedMapLookup(benchmark::State& state) {
    std::vector<std::string> queries = Queries();
    std::unordered_map<std::string, int> map;
    std::string folded;
    for (int i = 0; i < CVAR_COUNT; i++) {
        FoldInto(folded, queries[i]);
        map.emplace(folded, i);
    }
    std::size_t i = 0;
    for (auto _ : state) {
        FoldInto(folded, queries[i]);
        benchmark::DoNotOptimize(map.find(folded));
        i = (i + 1) % queries.size();
    }
}
BENCHMARK(BM_PlainFoldedMapLookup);

BENCH_COMPARE("BM_CvarLookupByName", "BM_PlainFoldedMapLookup");

} // namespace
