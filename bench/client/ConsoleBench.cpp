// The console's intake and wrapping of 100,000 log lines, and the rewrap after a resize, beside appending
// the same lines to a plain vector of strings (the limit). Goal: within 10x of the vector.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "Compare.h"
#include "client/ClientLocal.h"
#include "client/screen/cl_console.h"

namespace {

constexpr int LINES = 100000;

// Log lines of the usual mix: short and long, some coloured, some longer than a display line.
const std::vector<std::string>& LogLines() {
    static const std::vector<std::string> lines = [] {
        std::vector<std::string> made;
        made.reserve(LINES);
        for (int i = 0; i < LINES; i++) {
            std::string line = "^3sgame:^7 player " + std::to_string(i) + " entered the game";
            if (i % 3 == 0) line += " with a much longer message that runs past the width of one display line of the console";
            if (i % 7 == 0) line += " ^1and a coloured tail ^^caret";
            made.push_back(std::move(line));
        }
        return made;
    }();
    return lines;
}

void SetWidth(int characters) {
    CL::cls.glconfig.vidWidth = characters * 8;
    CL::con.layout = CL::ConsoleLayout{};
    CL::Con_Rewrap();
}

void Fill() {
    CL::con.lines.clear();
    CL::con.scroll = -1;
    for (const std::string& line : LogLines()) CL::Con_AddLine(line);
}

void ConsoleIntake(benchmark::State& state) {
    LogLines();
    SetWidth(80);
    for (auto _ : state) {
        Fill();
        benchmark::DoNotOptimize(CL::con.lines.data());
    }
    state.counters["display_lines"] = static_cast<double>(CL::con.lines.size());
}
BENCHMARK(ConsoleIntake)->Unit(benchmark::kMillisecond);

void ConsoleRewrap(benchmark::State& state) {
    LogLines();
    SetWidth(120);
    Fill();
    bool narrow = false;
    for (auto _ : state) {
        // Narrower then wider again: each step breaks every stored line anew.
        narrow = !narrow;
        SetWidth(narrow ? 80 : 120);
        benchmark::DoNotOptimize(CL::con.lines.data());
    }
}
BENCHMARK(ConsoleRewrap)->Unit(benchmark::kMillisecond);

void VectorAppend(benchmark::State& state) {
    std::vector<std::string> lines;
    for (auto _ : state) {
        lines.clear();
        lines.shrink_to_fit();
        for (const std::string& line : LogLines()) lines.push_back(line);
        benchmark::DoNotOptimize(lines.data());
    }
}
BENCHMARK(VectorAppend)->Unit(benchmark::kMillisecond);

BENCH_COMPARE("ConsoleIntake", "VectorAppend");
BENCH_COMPARE("ConsoleRewrap", "VectorAppend");

} // namespace
