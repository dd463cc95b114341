#include "EngineSession.h"

#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Deadline.h"
#include "ProcessRunner.h"

namespace TestSupport {

namespace {

constexpr std::chrono::milliseconds POLL_INTERVAL{100};

int StatusOf(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

} // namespace

EngineSession::EngineSession(const std::string& home, const std::vector<std::string>& args, const std::string& logFile,
                             const SessionOptions& options)
    : logFile(logFile) {
    // A console line sent to an engine that has just died must fail the write, not the test.
    signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> all;
    if (options.program.empty()) {
        all = {BinPath("ashgrove"), "-homepath", home, "-set", "logs.suppression.enabled", "0", "-set", "r_fullscreen", "0",
               "-set", "r_mode", "0"};
        for (const std::string& arg : EngineArgs(args)) all.push_back(arg);
    } else {
        all = {options.program};
        all.insert(all.end(), args.begin(), args.end());
    }
    std::map<std::string, std::string> env = {{"SDL_VIDEODRIVER", "offscreen"}, {"ALSOFT_DRIVERS", "null"}};
    for (const auto& [name, value] : options.env) env[name] = value;

    // Emptied before the constructor returns, so a wait cannot find the output of an earlier session
    // that wrote the same file.
    int out = open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int pipeFds[2];
    if (out < 0 || pipe2(pipeFds, O_CLOEXEC) != 0) {
        if (out >= 0) close(out);
        return;
    }
    pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        // Ended with the test even when the test dies without its teardown.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (!options.workingDirectory.empty() && chdir(options.workingDirectory.c_str()) != 0) _exit(127);
        dup2(pipeFds[0], 0);
        dup2(out, 1);
        dup2(out, 2);
        for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
        std::vector<char*> argv;
        for (std::string& arg : all) argv.push_back(arg.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // Both sides set the group, so a kill of it cannot come before it exists.
    if (pid > 0) setpgid(pid, pid);
    close(out);
    close(pipeFds[0]);
    input = pipeFds[1];
}

EngineSession::~EngineSession() {
    if (input >= 0) close(input);
    if (pid <= 0) return;
    kill(-pid, SIGKILL);
    if (!exited) waitpid(pid, nullptr, 0);
}

bool EngineSession::Running() {
    if (pid <= 0 || exited) return false;
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) != pid) return true;
    exited = true;
    exitStatus = StatusOf(status);
    // Whatever the engine started (a module process) goes with it.
    kill(-pid, SIGKILL);
    return false;
}

bool EngineSession::WaitFor(const std::string& text, std::chrono::milliseconds base, size_t from) {
    auto found = [&] {
        std::string output = Output();
        return output.size() > from && output.find(text, from) != std::string::npos;
    };
    auto deadline = std::chrono::steady_clock::now() + Scaled(base);
    while (std::chrono::steady_clock::now() < deadline && Running()) {
        if (found()) return true;
        std::this_thread::sleep_for(POLL_INTERVAL);
    }
    return found();
}

void EngineSession::Send(const std::string& line) {
    if (input < 0) return;
    std::string text = line + "\n";
    ssize_t ignored = write(input, text.data(), text.size());
    (void)ignored;
}

int EngineSession::Quit(std::chrono::milliseconds base) {
    Send("quit");
    return WaitForExit(base);
}

int EngineSession::WaitForExit(std::chrono::milliseconds base) {
    auto deadline = std::chrono::steady_clock::now() + Scaled(base);
    while (std::chrono::steady_clock::now() < deadline && Running()) std::this_thread::sleep_for(POLL_INTERVAL);
    if (Running()) {
        kill(-pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        exited = true;
        exitStatus = -1;
    }
    return exitStatus;
}

std::string EngineSession::Output() const {
    std::ifstream in(logFile);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace TestSupport
