// A program running in the background of a test, in a process group of its own: its output (standard
// output and error together) can be waited for while it runs, and it can be signalled.
#pragma once

#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Deadline.h"
#include "ProcessRunner.h"

namespace TestSupport {

class BackgroundProcess {
public:
    BackgroundProcess(const std::string& program, const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {}) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        const std::vector<std::string> all = program == BinPath("ashgrove") ? EngineArgs(args) : args;
        pid = fork();
        if (pid == 0) {
            setpgid(0, 0);
            dup2(fds[1], STDOUT_FILENO);
            dup2(fds[1], STDERR_FILENO);
            int devNull = open("/dev/null", O_RDONLY);
            dup2(devNull, STDIN_FILENO);
            for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
            std::vector<char*> argv{const_cast<char*>(program.c_str())};
            for (const std::string& arg : all) argv.push_back(const_cast<char*>(arg.c_str()));
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        close(fds[1]);
        outFd = fds[0];
    }
    // Whatever of the group is left goes too, also after the program itself has ended (an engine below
    // a crash server that was killed).
    ~BackgroundProcess() {
        if (pid > 0) kill(-pid, SIGKILL);
        if (pid > 0 && !exited) waitpid(pid, nullptr, 0);
        if (outFd >= 0) close(outFd);
    }
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    pid_t Pid() const { return pid; }
    const std::string& Output() const { return output; }

    // Reads output until it holds text (true) or the program closes its output or the time runs out.
    bool WaitForOutput(const std::string& text, std::chrono::seconds timeout = std::chrono::seconds(20)) {
        const auto deadline = std::chrono::steady_clock::now() + Scaled(timeout);
        while (output.find(text) == std::string::npos) {
            if (!ReadSome(deadline)) return false;
        }
        return true;
    }

    // Exit status (128 + signal when killed), or -1 after killing a program that did not end in time.
    int Wait(std::chrono::seconds timeout = std::chrono::seconds(20)) {
        const auto deadline = std::chrono::steady_clock::now() + Scaled(timeout);
        while (ReadSome(deadline)) {
        }
        int status = 0;
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(-pid, SIGKILL);
                waitpid(pid, nullptr, 0);
                exited = true;
                return -1;
            }
            poll(nullptr, 0, 10);
        }
        exited = true;
        if (WIFEXITED(status)) return WEXITSTATUS(status);
        return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
    }

    // Process ids of the program's children.
    std::vector<pid_t> Children() const {
        std::ifstream file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
        std::vector<pid_t> children;
        for (pid_t child; file >> child;) children.push_back(child);
        return children;
    }

private:
    // False at the end of the output or of the time.
    bool ReadSome(std::chrono::steady_clock::time_point deadline) {
        if (outFd < 0) return false;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd waiting = {outFd, POLLIN, 0};
        if (poll(&waiting, 1, static_cast<int>(left.count())) <= 0) return false;
        char buffer[4096];
        ssize_t count = read(outFd, buffer, sizeof(buffer));
        if (count <= 0) {
            close(outFd);
            outFd = -1;
            return false;
        }
        output.append(buffer, static_cast<size_t>(count));
        return true;
    }

    pid_t pid = -1;
    int outFd = -1;
    bool exited = false;
    std::string output;
};

} // namespace TestSupport
