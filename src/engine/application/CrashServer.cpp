#include "application/CrashServer.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "application/CrashServerReporter.h"
#include "application/System.h"
#include "filesystem/FileSystem.h"
#include "framework/CrashLogger.h"
#include "framework/Cvar.h"
#include "framework/CvarSystem.h"
#include "framework/Log.h"

namespace Sys {

namespace {

constexpr const char* CRASH_DUMP_DIRECTORY = "crashdump/";
constexpr const char* CRASH_SERVER_NAME = "crash_server";
constexpr const char EXEC_FAILED[] = "Failed to exec crash_server\n";
constexpr const char START_FAILED_ERROR[] = "Failed to start crash logging server: %s";
constexpr const char START_FAILED[] = "Failed to start crash logging server";
constexpr const char COMMAND_LINE[] = "Starting crash server with the following command line: %s %s %s <child pid>";
constexpr const char CREATING_PATH[] = "Creating crash dump path: %s";
constexpr const char CREATE_PATH_FAILED[] = "Failed to create crash dump directory: %s";
constexpr const char STARTED[] = "Starting crash logging server";

Cvar::Cvar<bool> enabled("common.breakpad.enabled", "If enabled on startup, starts a process for recording crash dumps",
                         Cvar::INIT | Cvar::TEMPORARY, true);

bool SetCloseOnExec(int fd, bool on) {
    int flags = fcntl(fd, F_GETFD);
    if (flags == -1) return false;
    return fcntl(fd, F_SETFD, on ? (flags | FD_CLOEXEC) : (flags & ~FD_CLOEXEC)) == 0;
}

// The server end survives the exec; the client end stays with the engine alone.
bool PrepareEnds(int client, int server) {
    int on = 1;
    if (setsockopt(server, SOL_SOCKET, SO_PASSCRED, &on, sizeof(on)) != 0) return false;
    int flags = fcntl(server, F_GETFL);
    if (flags == -1 || fcntl(server, F_SETFL, flags | O_NONBLOCK) != 0) return false;
    if (!SetCloseOnExec(server, true) || !SetCloseOnExec(server, false)) return false;
    return SetCloseOnExec(client, true);
}

// Decimal text without allocation: runs between fork and exec.
void FormatPid(pid_t pid, char (&out)[16]) {
    char digits[16];
    int count = 0;
    unsigned long value = static_cast<unsigned long>(pid);
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value && count < 15);
    for (int i = 0; i < count; i++) out[i] = digits[count - 1 - i];
    out[count] = '\0';
}

[[noreturn]] void BecomeCrashServer(const std::string& executable, const std::string& fdText, const std::string& dumpPath,
                                    pid_t engine) {
    char pidText[16];
    FormatPid(engine, pidText);
    char* const argv[] = {const_cast<char*>(executable.c_str()), const_cast<char*>(fdText.c_str()),
                          const_cast<char*>(dumpPath.c_str()), pidText, nullptr};
    execv(executable.c_str(), argv);
    // The engine must not run on without the parent its user started.
    kill(engine, SIGKILL);
    (void)!write(STDERR_FILENO, EXEC_FAILED, sizeof(EXEC_FAILED) - 1);
    _exit(1);
}

} // namespace

std::string CrashDumpPath() {
    return FS::Path::Build(FS::GetHomePath(), CRASH_DUMP_DIRECTORY);
}

bool StartCrashServer() {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, ends) != 0) {
        Sys::crashLogger.Warn(START_FAILED);
        return false;
    }
    const int client = ends[0];
    const int server = ends[1];
    if (!PrepareEnds(client, server)) {
        close(client);
        close(server);
        Sys::crashLogger.Warn(START_FAILED);
        return false;
    }

    const std::string fdText = Str::Sprintf("%d", server);
    const std::string dumpPath = CrashDumpPath();
    const std::string executable = FS::Path::Build(FS::GetLibPath(), CRASH_SERVER_NAME);
    Sys::crashLogger.Debug(COMMAND_LINE, executable, fdText, dumpPath);

    const pid_t parent = getpid();
    HoldQuitSignalsForFork();
    pid_t pid = fork();
    if (pid == -1) {
        int error = errno;
        // The held thread stays as it is; a new one takes the signals.
        StartSignalThread();
        close(client);
        close(server);
        Sys::crashLogger.Warn(START_FAILED_ERROR, std::strerror(error));
        return false;
    }
    if (pid != 0) BecomeCrashServer(executable, fdText, dumpPath, pid);

    // An engine whose crash server is gone would hold the home path for an invisible process: its end is
    // a hang-up. The quit signals are blocked until the signal thread runs again, so the one sent here
    // waits for it. The parent may have ended before the request was made.
    prctl(PR_SET_PDEATHSIG, SIGHUP);
    if (getppid() != parent) kill(getpid(), SIGHUP);
    close(server);
    InstallCrashReporter(client);
    return true;
}

bool InitCrashServer() {
    const std::string path = CrashDumpPath();
    Sys::crashLogger.Debug(CREATING_PATH, path);
    std::error_code err;
    FS::RawPath::CreatePathTo(path, err);
    // A file of that name is passed over by CreatePathTo, but no dump could be written there.
    struct stat st;
    if (!err && (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) err = std::make_error_code(std::errc::not_a_directory);
    if (err) {
        Sys::crashLogger.Warn(CREATE_PATH_FAILED, err.message());
        return false;
    }
    if (!enabled.Get() || !StartCrashServer()) return false;
    Sys::crashLogger.Notice(STARTED);
    return true;
}

} // namespace Sys
