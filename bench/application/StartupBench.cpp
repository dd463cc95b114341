// A whole start and quit of the engine (`ashgrove -homepath H +quit`) against the process floor, the
// same program printing its version and leaving.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <map>
#include <string>
#include <vector>

#include "Compare.h"
#include "TempDir.h"
#include "XServer.h"

extern char** environ;

namespace {

// Runs the engine with these arguments, and these variables over the environment (an empty value removes
// the variable), and waits for it; false when it did not exit with status 0.
bool RunEngine(std::vector<std::string> arguments, const std::map<std::string, std::string>& variables = {}) {
    arguments.insert(arguments.begin(), ASHGROVE_PATH);
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> entries;
    for (char** entry = environ; *entry; entry++) {
        const std::string text = *entry;
        if (!variables.count(text.substr(0, text.find('=')))) entries.push_back(text);
    }
    for (const auto& [name, value] : variables) {
        if (!value.empty()) entries.push_back(name + "=" + value);
    }
    std::vector<char*> envp;
    for (std::string& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
    pid_t pid;
    int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed) return false;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void StartAndQuit(benchmark::State& state, const std::map<std::string, std::string>& variables) {
    TestSupport::TempDir home;
    const std::vector<std::string> arguments = {"-homepath", home.Path(), "+quit"};
    // The first start creates the home path's files; the measured ones find them, as a user's would.
    if (!RunEngine(arguments, variables)) state.SkipWithError("the engine failed");
    for (auto _ : state) {
        if (!RunEngine(arguments, variables)) state.SkipWithError("the engine failed");
    }
}

// Without a display: no window opens.
void BM_StartAndQuit(benchmark::State& state) { StartAndQuit(state, {{"DISPLAY", ""}, {"SDL_VIDEODRIVER", ""}}); }
BENCHMARK(BM_StartAndQuit)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PrintVersion(benchmark::State& state) {
    for (auto _ : state) {
        if (!RunEngine({"--version"})) state.SkipWithError("the engine failed");
    }
}
BENCHMARK(BM_PrintVersion)->Unit(benchmark::kMillisecond)->UseRealTime();

// With a window on a private X server, as a player starts it.
void BM_StartAndQuitWindow(benchmark::State& state) {
    static TestSupport::XServer server(1280, 720);
    if (!server.Running()) {
        state.SkipWithError(server.Error().c_str());
        return;
    }
    StartAndQuit(state, {{"DISPLAY", server.Display()}, {"SDL_VIDEODRIVER", "x11"}});
}
BENCHMARK(BM_StartAndQuitWindow)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCH_COMPARE("BM_StartAndQuit/real_time", "BM_PrintVersion/real_time");
BENCH_COMPARE("BM_StartAndQuitWindow/real_time", "BM_PrintVersion/real_time");

} // namespace
