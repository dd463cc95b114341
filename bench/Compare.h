// Pairs of benchmarks reported side by side: the project's figure, its baseline's from the same run,
// and the ratio of their times. Every bench program's main prints the pairs after its run.
#pragma once

#include <string>

namespace Bench {

// Registers a pair by benchmark name (as Google Benchmark prints it, without repetition suffixes).
// The ratio is the project's time over the baseline's: below 1 the project is faster. Pairs given a
// group also get one closing line naming the group's worst ratio.
bool Compare(std::string project, std::string baseline, std::string group = "");

} // namespace Bench

#define BENCH_CONCAT_INNER(a, b) a##b
#define BENCH_CONCAT(a, b) BENCH_CONCAT_INNER(a, b)
#define BENCH_COMPARE(project, baseline) \
    [[maybe_unused]] static const bool BENCH_CONCAT(benchCompare, __LINE__) = ::Bench::Compare(project, baseline)
