// Shared by the client benchmarks: the built executable run as a child on SDL's offscreen driver and
// OpenAL's null back end, read until a line of its output appears.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ClientBench {

// bin/ashgrove in a process group of its own, its output gathered from a pipe; the whole group ends
// with the object.
class Engine {
public:
    explicit Engine(const std::vector<std::string>& args) : start(std::chrono::steady_clock::now()) {
        int out[2];
        if (pipe(out) != 0) return;
        pid = fork();
        if (pid == 0) {
            setsid();
            prctl(PR_SET_PDEATHSIG, SIGKILL);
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
        fd = out[0];
    }
    ~Engine() {
        if (pid > 0) {
            kill(-pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (fd >= 0) close(fd);
    }
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Reads until `until` appears in the output (empty: until the output ends) or the time-out passes;
    // true when the text was seen.
    bool WaitFor(const std::string& until, std::chrono::seconds timeout) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        char buffer[4096];
        while (fd >= 0 && std::chrono::steady_clock::now() < deadline) {
            if (!until.empty() && text.find(until) != std::string::npos) return true;
            pollfd ready{fd, POLLIN, 0};
            if (poll(&ready, 1, 100) <= 0) continue;
            ssize_t n = read(fd, buffer, sizeof(buffer));
            if (n <= 0) break;
            text.append(buffer, size_t(n));
        }
        return !until.empty() && text.find(until) != std::string::npos;
    }

    std::string text;                                  // the output read so far
    std::chrono::steady_clock::time_point start;

private:
    pid_t pid = -1;
    int fd = -1;
};

struct EngineOutput {
    bool seen = false;  // the awaited text appeared
    std::string text;
    std::chrono::steady_clock::duration elapsed{};  // from the start to the text (or to the end)
};

// Runs bin/ashgrove with the arguments until `until` appears in its output (empty: until it exits) or
// the time-out passes, then ends the whole group.
inline EngineOutput RunEngine(const std::vector<std::string>& args, const std::string& until,
                              std::chrono::seconds timeout = std::chrono::seconds(120)) {
    Engine engine(args);
    EngineOutput result;
    result.seen = engine.WaitFor(until, timeout);
    result.elapsed = std::chrono::steady_clock::now() - engine.start;
    result.text = std::move(engine.text);
    return result;
}

} // namespace ClientBench
