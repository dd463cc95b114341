/*
 * Runs a program as a child process: pipes are made, arguments and environment are built, then
 * fork and execve start it, and a poll loop gathers both output streams until they close or the
 * deadline passes. RunEngine only puts the home path in front of the arguments and hands over to
 * RunProcess, which sends the client's arguments through EngineArgs. SessionMembers and
 * KillSession work apart from that path, finding processes by session id under /proc.
 */
#include "ProcessRunner.h"

#include "Deadline.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace TestSupport {

std::string BinPath(const std::string& name) {
    return std::string(VESSAR_BIN_DIR) + "/" + name;
}

namespace {

// The map is keyed by variable name, so an extra value replaces the inherited one instead of
// standing beside it as a duplicate.
std::vector<std::string> BuildEnvironment(const std::map<std::string, std::string>& extra) {
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e; e++) {
        std::string entry = *e;
        // Splits at the first '=', so "A=b=c" gives name "A" and value "b=c".
        auto eq = entry.find('=');
        if (eq == std::string::npos) continue;
        merged[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [key, value] : extra) merged[key] = value;
    std::vector<std::string> result;
    for (const auto& [key, value] : merged) result.push_back(key + "=" + value);
    return result;
}

} // namespace

std::vector<std::string> EngineArgs(const std::vector<std::string>& args) {
    for (const std::string& arg : args)
        if (arg == "r_lazyShaders") return args;
    std::vector<std::string> result{"-set", "r_lazyShaders", "2"};
    result.insert(result.end(), args.begin(), args.end());
    return result;
}

ProcessResult RunProcess(const ProcessOptions& options) {
    std::string program = options.program.empty() ? BinPath("ashgrove") : options.program;
    int inPipe[2], outPipe[2], errPipe[2];
    // With O_CLOEXEC the child's copies of the pipe ends close at execve, while descriptors 0 to 2
    // made by dup2 stay open. Otherwise the child would hold the write end of its own stdin and
    // never see it end.
    if (pipe2(inPipe, O_CLOEXEC) || pipe2(outPipe, O_CLOEXEC) || pipe2(errPipe, O_CLOEXEC))
        throw std::runtime_error("pipe failed");

    std::vector<std::string> argStore{program};
    // The full path is compared, so naming the client explicitly gets the same added arguments as
    // leaving the program empty.
    const std::vector<std::string> args = program == BinPath("ashgrove") ? EngineArgs(options.args) : options.args;
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers refer into argStore, which must not change or go away before execve. The same
    // holds for envStore below.
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStore = BuildEnvironment(options.env);
    std::vector<char*> envp;
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    // Both sides set the group, so a kill of it cannot come before it exists.
    setpgid(pid, pid);
    if (pid == 0) {
        setpgid(0, 0);
        // A failed chdir and a failed execve both end as exit status 127.
        if (!options.workingDirectory.empty() && chdir(options.workingDirectory.c_str()) != 0) _exit(127);
        dup2(inPipe[0], 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    // The parent gives up its copies of the child's ends; while it held a write end, reading that
    // pipe would never reach end of file.
    close(inPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    if (!options.stdinText.empty()) {
        ssize_t ignored = write(inPipe[1], options.stdinText.data(), options.stdinText.size());
        (void)ignored;
    }
    close(inPipe[1]);

    ProcessResult result;
    auto deadline = std::chrono::steady_clock::now() + Scaled(options.timeout);
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    int open = 2;
    while (open > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timedOut = true;
            // The negative id addresses the whole group. Output read so far stays in the result.
            kill(-pid, SIGKILL);
            break;
        }
        int n = poll(fds, 2, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR) continue;
        for (int i = 0; i < 2; i++) {
            // A pipe whose writers are gone may report POLLHUP without POLLIN, and the read is
            // still needed to see its end.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[4096];
            ssize_t got = read(fds[i].fd, buffer, sizeof(buffer));
            if (got <= 0) {
                close(fds[i].fd);
                // poll skips entries with a negative descriptor, so the other stream can go on
                // alone.
                fds[i].fd = -1;
                open--;
                continue;
            }
            (i == 0 ? result.out : result.err).append(buffer, got);
        }
    }
    for (auto& fd : fds)
        if (fd.fd >= 0) close(fd.fd);
    int status = 0;
    waitpid(pid, &status, 0);
    kill(-pid, SIGKILL);
    // A child ended by SIGKILL, signal 9, gives 128 + 9 = 137.
    if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) result.exitStatus = 128 + WTERMSIG(status);
    return result;
}

std::vector<int> SessionMembers(int leader) {
    std::vector<int> members;
    // Also rules out -1, which getsid returns on failure and which would otherwise match processes
    // that have just ended.
    if (leader <= 1) return members;
    std::error_code err;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", err)) {
        const std::string name = entry.path().filename();
        // Process folders have all-digit names; "self" or "meminfo" would make stol throw.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        pid_t pid = static_cast<pid_t>(std::stol(name));
        if (getsid(pid) == leader) members.push_back(pid);
    }
    return members;
}

void KillSession(int leader) {
    for (int pid : SessionMembers(leader)) kill(pid, SIGKILL);
}

ProcessResult RunEngine(const std::string& home, const std::vector<std::string>& args,
                        std::chrono::milliseconds timeout) {
    ProcessOptions options;
    options.args = {"-homepath", home};
    options.args.insert(options.args.end(), args.begin(), args.end());
    options.timeout = timeout;
    return RunProcess(options);
}

} // namespace TestSupport
