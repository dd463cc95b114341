/*
 * Starts Xvfb in the constructor, waits on a pipe for the display number it picked, and ends its
 * process group in the destructor. A failed start leaves the display empty, a reason in the error
 * text and pid at -1, which EndGroup ignores.
 */
#include "XServer.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace TestSupport {

namespace {

constexpr int startTimeoutMs = 10000;

// Asks with SIGTERM, polls up to 200 times at 10 ms, about two seconds, then kills. The guard
// matters because -1 would turn into a signal to process 1, and 0 would hit the caller's own
// group.
void EndGroup(pid_t pid) {
    if (pid <= 0) return;
    kill(-pid, SIGTERM);
    for (int i = 0; i < 200; i++) {
        int status;
        pid_t done = waitpid(pid, &status, WNOHANG);
        // ECHILD means the child has been reaped already; the rest of its group is still killed.
        if (done == pid || (done < 0 && errno == ECHILD)) {
            kill(-pid, SIGKILL);
            return;
        }
        usleep(10000);
    }
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

} // namespace

XServer::XServer(int width, int height) {
    KeepGLDriverLoaded();
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        error = std::string("pipe: ") + strerror(errno);
        return;
    }
    std::string fdText = std::to_string(fds[1]);
    std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    pid_t parent = getpid();
    pid = fork();
    if (pid < 0) {
        error = std::string("fork: ") + strerror(errno);
        close(fds[0]);
        close(fds[1]);
        return;
    }
    if (pid == 0) {
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, no death signal would come, so a changed
        // parent id ends the child here.
        if (getppid() != parent) _exit(1);
        int devnull = open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            dup2(devnull, 0);
            dup2(devnull, 1);
            dup2(devnull, 2);
        }
        // Clears the close-on-exec flag in the child's copy alone; the number passed as text stays
        // valid.
        fcntl(fds[1], F_SETFD, 0); // the write end must survive exec
        execlp("Xvfb", "Xvfb", "-displayfd", fdText.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
               "-noreset", static_cast<char*>(nullptr));
        _exit(127);
    }
    // Set on both sides, so the group exists for EndGroup whichever process runs first.
    setpgid(pid, pid);
    // Without this the read below would not see end of file when Xvfb exits early.
    close(fds[1]);

    // Xvfb writes the display number and a newline once it accepts connections.
    std::string number;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(startTimeoutMs);
    // The number may arrive in pieces, so reading goes on until the newline; "99\n" becomes ":99".
    while (number.find('\n') == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            error = "Xvfb did not report a display in time";
            break;
        }
        pollfd pfd{fds[0], POLLIN, 0};
        int ready = poll(&pfd, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        // A poll that timed out goes back to the deadline check, which sets the error.
        if (ready <= 0) continue;
        char buffer[32];
        ssize_t got = read(fds[0], buffer, sizeof(buffer));
        if (got <= 0) {
            error = "Xvfb exited before reporting a display (is it installed?)";
            break;
        }
        number.append(buffer, static_cast<size_t>(got));
    }
    close(fds[0]);
    if (!error.empty()) {
        EndGroup(pid);
        pid = -1;
        return;
    }
    number.erase(number.find('\n'));
    display = ":" + number;
}

XServer::~XServer() {
    EndGroup(pid);
}

void KeepGLDriverLoaded() {
    // Mesa unloads its driver when the last context goes; LeakSanitizer runs later and could then only
    // show "<unknown module>" frames. RTLD_NODELETE pins each library for the life of the process.
    static const bool loaded = [] {
        const char* libraries[] = {
            "libGLX_mesa.so.0", "libEGL_mesa.so.0", "libglapi.so.0", "libgbm.so.1",
            "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", "/usr/lib/x86_64-linux-gnu/dri/kms_swrast_dri.so",
        };
        // A null result for a library that is not installed is ignored, and the handles are never
        // closed. The static initializer makes this run once, however often the function is
        // called.
        for (const char* name : libraries) dlopen(name, RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
        return true;
    }();
    (void)loaded;
}

} // namespace TestSupport
