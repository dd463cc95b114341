// Shared by the client benchmarks: the built executable run as a child on SDL's offscreen driver and
// OpenAL's null back end, read until a line of its output appears.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ClientBench {

struct EngineOutput {
    bool seen = false;  // the awaited text appeared
    std::string text;
    std::chrono::steady_clock::duration elapsed{};  // from the start to the text (or to the end)
};

// Runs bin/ashgrove with the arguments in a process group of its own until `until` appears in its
// output (empty: until it exits) or the time-out passes, then ends the whole group.
inline EngineOutput RunEngine(const std::vector<std::string>& args, const std::string& until,
                              std::chrono::seconds timeout = std::chrono::seconds(120)) {
    EngineOutput result;
    int out[2];
    if (pipe(out) != 0) return result;
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        setsid();
        dup2(out[1], 1);
        dup2(out[1], 2);
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        setenv("ALSOFT_DRIVERS", "null", 1);
        std::string engine = std::string(VESSAR_BIN_DIR) + "/ashgrove";
        std::vector<char*> argv = {engine.data()};
        std::vector<std::string> copies = args;
        for (std::string& arg : copies) argv.push_back(arg.data());
        argv.push_back(nullptr);
        execv(engine.c_str(), argv.data());
        _exit(127);
    }
    close(out[1]);
    char buffer[4096];
    while (!result.seen && std::chrono::steady_clock::now() - start < timeout) {
        pollfd ready{out[0], POLLIN, 0};
        if (poll(&ready, 1, 100) <= 0) continue;
        ssize_t n = read(out[0], buffer, sizeof(buffer));
        if (n <= 0) break;
        result.text.append(buffer, size_t(n));
        result.seen = !until.empty() && result.text.find(until) != std::string::npos;
    }
    result.elapsed = std::chrono::steady_clock::now() - start;
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(out[0]);
    return result;
}

} // namespace ClientBench
