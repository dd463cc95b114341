// A whole start and quit of the engine (`ashgrove -homepath H +quit`) against the process floor, the
// same program printing its version and leaving.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Compare.h"

extern char** environ;

namespace {

// Runs the engine with these arguments and waits for it; false when it did not exit with status 0.
bool RunEngine(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), ASHGROVE_PATH);
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed) return false;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_StartAndQuit(benchmark::State& state) {
    char pattern[] = "/tmp/vessar-startbench-XXXXXX";
    const std::string home = mkdtemp(pattern);
    // The first start creates the home path's files; the measured ones find them, as a user's would.
    if (!RunEngine({"-homepath", home, "+quit"})) state.SkipWithError("the engine failed");
    for (auto _ : state) {
        if (!RunEngine({"-homepath", home, "+quit"})) state.SkipWithError("the engine failed");
    }
    std::filesystem::remove_all(home);
}
BENCHMARK(BM_StartAndQuit)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PrintVersion(benchmark::State& state) {
    for (auto _ : state) {
        if (!RunEngine({"--version"})) state.SkipWithError("the engine failed");
    }
}
BENCHMARK(BM_PrintVersion)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCH_COMPARE("BM_StartAndQuit/real_time", "BM_PrintVersion/real_time");

} // namespace
