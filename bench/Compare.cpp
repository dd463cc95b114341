// The main of every bench program: runs the benchmarks, then prints the registered pairs.
#include "Compare.h"

#include <cstdio>
#include <map>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

namespace Bench {

namespace {

std::vector<std::pair<std::string, std::string>>& Pairs() {
    static std::vector<std::pair<std::string, std::string>> pairs;
    return pairs;
}

// Keeps the seconds per iteration of every run while printing as usual.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.iterations > 0) seconds[run.benchmark_name()] = run.real_accumulated_time / static_cast<double>(run.iterations);
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // The median of repetitions when there were several, else the single run.
    const double* Find(const std::string& name) const {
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

bool Compare(std::string project, std::string baseline) {
    Pairs().emplace_back(std::move(project), std::move(baseline));
    return true;
}

} // namespace Bench

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Bench::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    bool header = false;
    for (const auto& [project, baseline] : Bench::Pairs()) {
        const double* ours = reporter.Find(project);
        const double* theirs = reporter.Find(baseline);
        if (!ours || !theirs) continue;
        if (!header) {
            std::printf("\n%-44s %13s %13s %7s  %s\n", "project", "time", "baseline", "ratio", "baseline name");
            header = true;
        }
        std::printf("%-44s ", project.c_str());
        Bench::PrintTime(*ours);
        std::printf(" ");
        Bench::PrintTime(*theirs);
        std::printf(" %6.2fx  %s\n", *ours / *theirs, baseline.c_str());
    }
    return 0;
}
