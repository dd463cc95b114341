// The main of every bench program: runs the benchmarks, then prints the registered pairs.
#include "Compare.h"

#include <cstdio>
#include <map>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

namespace Bench {

namespace {

// The three names are plain strings matched against printed benchmark names when main runs its
// final loop, so nothing is checked when a pair is registered.
struct Pair {
    std::string project, baseline, group;
};

// BENCH_COMPARE registers pairs from static initializers in other source files, before main and in
// no fixed order between files. A function-local static is built on first use, so the vector
// exists whichever initializer runs first.
std::vector<Pair>& Pairs() {
    static std::vector<Pair> pairs;
    return pairs;
}

// Keeps the seconds per iteration of every run while printing as usual.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // The accumulated time covers all iterations of a run: 0.5 s over 1000 iterations
            // stores 0.0005. The check keeps a run without iterations from dividing by zero, and a
            // later run of the same name replaces the earlier one.
            if (run.iterations > 0) seconds[run.benchmark_name()] = run.real_accumulated_time / static_cast<double>(run.iterations);
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // The median of repetitions when there were several, else the single run.
    const double* Find(const std::string& name) const {
        // The suffixed name is tried first, because repetitions record the plain name as well and
        // that entry would then hold just the last repetition.
        for (const char* suffix : {"_median", ""}) {
            auto it = seconds.find(name + suffix);
            if (it != seconds.end()) return &it->second;
        }
        return nullptr;
    }

    std::map<std::string, double> seconds;
};

void PrintTime(double seconds) {
    if (seconds >= 1e-3) std::printf("%10.3f ms", seconds * 1e3);
    else if (seconds >= 1e-6) std::printf("%10.3f us", seconds * 1e6);
    else std::printf("%10.3f ns", seconds * 1e9);
}

} // namespace

bool Compare(std::string project, std::string baseline, std::string group) {
    Pairs().push_back({std::move(project), std::move(baseline), std::move(group)});
    return true;
}

} // namespace Bench

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Initialize has already taken out the flags it knows, so whatever remains is a mistyped
    // option.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Bench::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    bool header = false;
    std::map<std::string, std::pair<double, std::string>> worst;
    for (const auto& [project, baseline, group] : Bench::Pairs()) {
        const double* ours = reporter.Find(project);
        const double* theirs = reporter.Find(baseline);
        // A benchmark left out by a filter, or one that recorded no time, has no entry, and its
        // pair is passed over silently.
        if (!ours || !theirs) continue;
        if (!header) {
            std::printf("\n%-44s %13s %13s %7s  %s\n", "project", "time", "baseline", "ratio", "baseline name");
            header = true;
        }
        const double ratio = *ours / *theirs;
        std::printf("%-44s ", project.c_str());
        Bench::PrintTime(*ours);
        std::printf(" ");
        Bench::PrintTime(*theirs);
        std::printf(" %6.2fx  %s\n", ratio, baseline.c_str());
        if (group.empty()) continue;
        auto it = worst.find(group);
        // The comparison is strict, so the first of two equal ratios keeps its place: 1.2, 1.5,
        // 1.5 reports the second pair.
        if (it == worst.end() || ratio > it->second.first) worst[group] = {ratio, project};
    }
    for (const auto& [group, entry] : worst) std::printf("worst of %s: %.2fx (%s)\n", group.c_str(), entry.first, entry.second.c_str());
    return 0;
}
