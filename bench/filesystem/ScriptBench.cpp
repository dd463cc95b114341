// exec of a configuration-like script of "set" lines (file read, cvar references, tokenizing, running),
// against a plain loop that reads the same file and tokenizes every line.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "Compare.h"
#include "filesystem/FileSystem.h"
#include "framework/CommandSystem.h"
#include "framework/CvarSystem.h"
#include "framework/Log.h"

namespace {

// Each benchmark times passes over 10000 lines and reports them as items, so the pairs compared at
// the end can be read per line. A single Home, built on first use, mutes the log, writes the
// scripts into a temporary directory and points the file system there. The exec benchmarks then
// queue one command and run the command buffer, while the yardstick opens the same files by path.
// Cvars stay set from one pass to the next, so only the first exec of a script has to make them.
// The last pair leaves files out and splits lines held in memory.
constexpr int SCRIPT_LINES = 10000;
// The script argument of the shuffled script.
constexpr int SHUFFLED = 0;

class NullTarget : public Log::Target {
public:
    bool Process(const std::vector<Log::Event>&) override { return true; }
};

struct Home {
    std::string dir;
    // Registered with the log by address, so a Home must stay where it was built; the one static
    // instance does.
    NullTarget quiet;

    Home() {
        for (Log::TargetId id : {Log::TargetId::GRAPHICAL_CONSOLE, Log::TargetId::TTY_CONSOLE, Log::TargetId::LOGFILE}) {
            Log::SetTarget(id, &quiet);
        }
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/vessar-scriptbench-XXXXXX";
        dir = mkdtemp(pattern);
        std::filesystem::create_directories(dir + "/home/config");
        std::filesystem::create_directories(dir + "/paks");
        // One script per cvar count: a few hundred names reused, or every line its own cvar.
        for (int distinct : {500, SCRIPT_LINES}) {
            std::ofstream out(Path(distinct));
            for (int i = 0; i < SCRIPT_LINES; i++) {
                // With 500 names each cvar is set 20 times: cvar3 gets "value 3", "value 503" and
                // so on up to "value 9503", so each line changes a value. With 10000 names a
                // repeated exec sets the value that is already there.
                out << "set bench.script.cvar" << i % distinct << " \"value " << i << "\"\n";
            }
        }
        // And one setting every cvar once in an order unrelated to the order the cvars were made in.
        std::vector<int> order(SCRIPT_LINES);
        for (int i = 0; i < SCRIPT_LINES; i++) order[i] = i;
        // The fixed seed gives the same order on each run of the same build.
        std::shuffle(order.begin(), order.end(), std::mt19937(1));
        std::ofstream out(Path(SHUFFLED));
        for (int i : order) out << "set bench.shuffled.cvar" << i << " \"value " << i << "\"\n";
        // The tail of the shuffled script may still sit in the stream's buffer here; it reaches
        // the file when the constructor ends, before GetHome returns.
        FS::Initialize(dir + "/home", dir, {dir + "/paks"});
    }
    ~Home() { std::filesystem::remove_all(dir); }

    // The number is only a key for the file: bench500.cfg, bench10000.cfg, and bench0.cfg for the
    // shuffled script. Static, so that a command can be put together before Home exists.
    static std::string Name(int distinct) { return "bench" + std::to_string(distinct) + ".cfg"; }
    std::string Path(int distinct) const { return dir + "/home/config/" + Name(distinct); }
};

// Built on the first call and destroyed at program exit, which removes the directory. Benchmarks
// call it ahead of their timed loop, so the set-up is not measured.
Home& GetHome() {
    static Home home;
    return home;
}

void BM_ExecScript(benchmark::State& state) {
    const int distinct = static_cast<int>(state.range(0));
    const std::string command = "exec -q " + Home::Name(distinct);
    // Called for its side effects: the scripts and the file system must be ready before the first
    // exec, which names the file without a directory.
    GetHome();
    for (auto _ : state) {
        Cmd::BufferCommandText(command);
        Cmd::ExecuteCommandBuffer();
    }
    state.SetItemsProcessed(state.iterations() * SCRIPT_LINES);
}
BENCHMARK(BM_ExecScript)->Arg(500)->Arg(SCRIPT_LINES)->Unit(benchmark::kMillisecond);

// The shuffled script, with its cvars made beforehand in name order: no locality to help.
void BM_ExecScriptShuffled(benchmark::State& state) {
    const std::string command = "exec -q " + Home::Name(SHUFFLED);
    GetHome();
    // The library may call this function several times while it settles on an iteration count; the
    // static makes the cvars once per process.
    static const bool made = [] {
        for (int i = 0; i < SCRIPT_LINES; i++) Cvar::SetValue("bench.shuffled.cvar" + std::to_string(i), "");
        return true;
    }();
    benchmark::DoNotOptimize(made);
    for (auto _ : state) {
        Cmd::BufferCommandText(command);
        Cmd::ExecuteCommandBuffer();
    }
    state.SetItemsProcessed(state.iterations() * SCRIPT_LINES);
}
BENCHMARK(BM_ExecScriptShuffled)->Unit(benchmark::kMillisecond);

// The yardstick: read the file whole, then split it into lines and each line into words, honouring
// double quotes, into a vector of strings kept across lines.
void BM_PlainTokenizeLoop(benchmark::State& state) {
    // The argument picks the file as in Name, so 0 reads the shuffled script.
    const std::string path = GetHome().Path(static_cast<int>(state.range(0)));
    std::vector<std::string> words;
    for (auto _ : state) {
        FILE* file = std::fopen(path.c_str(), "rb");
        if (!file) std::abort();
        std::string text;
        std::fseek(file, 0, SEEK_END);
        text.resize(static_cast<std::size_t>(std::ftell(file)));
        std::fseek(file, 0, SEEK_SET);
        // The string is sized to the whole file first, so one read must fill it; a short read ends
        // the program rather than timing partial text.
        if (std::fread(text.data(), 1, text.size(), file) != text.size()) std::abort();
        std::fclose(file);
        std::size_t pos = 0;
        while (pos < text.size()) {
            std::size_t end = text.find('\n', pos);
            if (end == std::string::npos) end = text.size();
            words.clear();
            std::size_t i = pos;
            while (i < end) {
                while (i < end && (text[i] == ' ' || text[i] == '\t')) i++;
                // Only blanks were left on the line; without this test an empty word would be
                // added.
                if (i == end) break;
                std::string word;
                if (text[i] == '"') {
                    std::size_t close = text.find('"', i + 1);
                    // A quote left open, or closed only on a later line, ends at this line's end.
                    // i then becomes end + 1, which is why the loops test i < end and not i !=
                    // end.
                    if (close == std::string::npos || close > end) close = end;
                    // The quotes are dropped and the blanks between them kept: "value 7" in quotes
                    // becomes the one word value 7.
                    word.assign(text, i + 1, close - i - 1);
                    i = close + 1;
                } else {
                    std::size_t start = i;
                    while (i < end && text[i] != ' ' && text[i] != '\t') i++;
                    word.assign(text, start, i - start);
                }
                words.push_back(std::move(word));
            }
            benchmark::DoNotOptimize(words.data());
            // Steps over the newline. After a last line without one, pos is size + 1 and the loop
            // still ends.
            pos = end + 1;
        }
    }
    state.SetItemsProcessed(state.iterations() * SCRIPT_LINES);
}
BENCHMARK(BM_PlainTokenizeLoop)->Arg(500)->Arg(SCRIPT_LINES)->Arg(SHUFFLED)->Unit(benchmark::kMillisecond);

// The tokenizer alone, on the same lines, against the loop's word splitting.
void BM_TokenizeLines(benchmark::State& state) {
    std::vector<std::string> lines;
    // Built before the timed loop, in the form of the 500-name script but without newlines.
    for (int i = 0; i < SCRIPT_LINES; i++) lines.push_back("set bench.script.cvar" + std::to_string(i % 500) + " \"value " + std::to_string(i) + "\"");
    for (auto _ : state) {
        for (const std::string& line : lines) {
            // Made and destroyed for each line, so both costs are in the timing.
            Cmd::Args args(line);
            benchmark::DoNotOptimize(args.Argc());
        }
    }
    state.SetItemsProcessed(state.iterations() * SCRIPT_LINES);
}
BENCHMARK(BM_TokenizeLines)->Unit(benchmark::kMillisecond);

void BM_PlainSplitLines(benchmark::State& state) {
    std::vector<std::string> lines;
    for (int i = 0; i < SCRIPT_LINES; i++) lines.push_back("set bench.script.cvar" + std::to_string(i % 500) + " \"value " + std::to_string(i) + "\"");
    for (auto _ : state) {
        for (const std::string& line : lines) {
            // A new vector for each line, as the counterpart of the new Args object; the file loop
            // above keeps its vector instead.
            std::vector<std::string> words;
            std::size_t i = 0;
            while (i < line.size()) {
                while (i < line.size() && line[i] == ' ') i++;
                if (i == line.size()) break;
                if (line[i] == '"') {
                    std::size_t close = line.find('"', i + 1);
                    if (close == std::string::npos) close = line.size();
                    words.emplace_back(line, i + 1, close - i - 1);
                    i = close + 1;
                } else {
                    std::size_t start = i;
                    while (i < line.size() && line[i] != ' ') i++;
                    words.emplace_back(line, start, i - start);
                }
            }
            benchmark::DoNotOptimize(words.size());
        }
    }
    state.SetItemsProcessed(state.iterations() * SCRIPT_LINES);
}
BENCHMARK(BM_PlainSplitLines)->Unit(benchmark::kMillisecond);

BENCH_COMPARE("BM_ExecScript/500", "BM_PlainTokenizeLoop/500");
BENCH_COMPARE("BM_ExecScript/10000", "BM_PlainTokenizeLoop/10000");
// The /0 is SHUFFLED, so both sides read bench0.cfg.
BENCH_COMPARE("BM_ExecScriptShuffled", "BM_PlainTokenizeLoop/0");
BENCH_COMPARE("BM_TokenizeLines", "BM_PlainSplitLines");

} // namespace
