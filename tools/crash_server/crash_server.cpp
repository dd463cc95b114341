// crash_server <socket descriptor> <crash dump directory> <engine process id>
//
// The engine forks and this program replaces the parent, so it is the process the user started and the
// engine is its child. It writes one dump per report the engine sends on the socket, passes on to the
// engine every signal that would otherwise end this program, and exits with the engine's status
// (128 + signal when the engine was killed) once the engine has ended.
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/printf.h>

#include "CrashDump.h"
#include "CrashReportReader.h"

namespace {

constexpr const char* USAGE = "usage: crash_server <socket descriptor> <crash dump directory> <engine process id>";
// Signals whose default action does not end a process; every other one is watched and passed on.
// SIGPIPE is ignored instead: nothing is written to the engine's output here, and one left pending by
// the engine before the fork would end this program at once.
constexpr int UNWATCHED_SIGNALS[] = {SIGKILL, SIGSTOP, SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT, SIGURG, SIGWINCH, SIGPIPE};
constexpr int MAX_DUMP_NAME_TRIES = 100;
constexpr size_t MAX_PASSED_FDS = 16;

template <typename... Args> void Say(const char* format, const Args&... args) {
    std::fputs(("crash_server: " + fmt::sprintf(format, args...) + "\n").c_str(), stderr);
}

std::optional<long> ParseNumber(const char* text) {
    long value = 0;
    const char* end = text + std::strlen(text);
    auto [last, error] = std::from_chars(text, end, value);
    if (error != std::errc() || last != end || last == text || value < 0) return std::nullopt;
    return value;
}

std::string ReadWholeFile(const std::string& path) {
    std::string text;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd == -1) return text;
    char buffer[8192];
    for (;;) {
        ssize_t count = read(fd, buffer, sizeof(buffer));
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        text.append(buffer, static_cast<size_t>(count));
    }
    close(fd);
    return text;
}

std::string ExecutablePath(pid_t pid) {
    std::string link = fmt::sprintf("/proc/%d/exe", pid);
    char buffer[4096];
    ssize_t length = readlink(link.c_str(), buffer, sizeof(buffer));
    if (length <= 0 || static_cast<size_t>(length) >= sizeof(buffer)) return "";
    return std::string(buffer, static_cast<size_t>(length));
}

// New file only, never through a link someone placed there, readable by the user alone.
void WriteDump(const std::string& directory, const CrashServer::CrashReport& report, const std::string& text) {
    const std::string stem = CrashServer::DumpFileStem(report);
    for (int attempt = 1; attempt <= MAX_DUMP_NAME_TRIES; attempt++) {
        std::string name = attempt == 1 ? stem + ".dmp" : fmt::sprintf("%s-%d.dmp", stem, attempt);
        std::string path = directory.empty() || directory.back() == '/' ? directory + name : directory + "/" + name;
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd == -1 && errno == EEXIST) continue;
        if (fd == -1) {
            Say("could not create crash dump %s: %s", path, std::strerror(errno));
            return;
        }
        size_t done = 0;
        while (done < text.size()) {
            ssize_t count = write(fd, text.data() + done, text.size() - done);
            if (count < 0 && errno == EINTR) continue;
            if (count <= 0) break;
            done += static_cast<size_t>(count);
        }
        bool complete = done == text.size();
        if (close(fd) != 0) complete = false;
        if (complete) Say("wrote crash dump %s", path);
        else Say("could not write crash dump %s: %s", path, std::strerror(errno));
        return;
    }
    Say("could not find a free crash dump name for %s", stem);
}

class Server {
public:
    Server(int socketFd_, std::string directory_, pid_t engine_) : socketFd(socketFd_), directory(std::move(directory_)), engine(engine_) {}

    bool Listening() const { return socketFd >= 0; }
    int Socket() const { return socketFd; }

    // Every message waiting on the socket; stops listening at the engine's end of the connection.
    void ReadMessages() {
        while (socketFd >= 0) {
            alignas(CrashServer::CrashReport) unsigned char data[sizeof(CrashServer::CrashReport) + 1];
            alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(sizeof(int) * MAX_PASSED_FDS)];
            iovec vector = {data, sizeof(data)};
            msghdr message = {};
            message.msg_iov = &vector;
            message.msg_iovlen = 1;
            message.msg_control = control;
            message.msg_controllen = sizeof(control);
            ssize_t size = recvmsg(socketFd, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
            if (size < 0 && errno == EINTR) continue;
            if (size < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            if (size <= 0) {
                if (size < 0) Say("could not read from the engine: %s", std::strerror(errno));
                close(socketFd);
                socketFd = -1;
                return;
            }
            HandleMessage(data, static_cast<size_t>(size), message);
        }
    }

private:
    void HandleMessage(const unsigned char* data, size_t size, const msghdr& message) {
        std::optional<ucred> sender;
        for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(const_cast<msghdr*>(&message), header)) {
            if (header->cmsg_level != SOL_SOCKET) continue;
            if (header->cmsg_type == SCM_CREDENTIALS && header->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
                ucred credentials;
                std::memcpy(&credentials, CMSG_DATA(header), sizeof(credentials));
                sender = credentials;
            } else if (header->cmsg_type == SCM_RIGHTS) {
                // Nobody has a reason to pass us descriptors; don't keep them.
                size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
                for (size_t i = 0; i < count; i++) {
                    int fd;
                    std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof(fd));
                    close(fd);
                }
            }
        }
        // SO_PASSCRED makes the kernel attach the sender's real identity to every message.
        if (!sender) {
            Say("refused a report without sender credentials");
            return;
        }
        if (sender->pid != engine || sender->uid != geteuid()) {
            Say("refused a report from process %d of user %d", static_cast<int>(sender->pid), static_cast<int>(sender->uid));
            return;
        }

        std::string error;
        std::optional<CrashServer::CrashReport> report;
        if (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) error = "message too long";
        else report = CrashServer::ReadCrashReport(data, size, error);
        if (report) {
            // The engine waits for our answer, so its memory maps are still there to read.
            std::string maps = ReadWholeFile(fmt::sprintf("/proc/%d/maps", engine));
            WriteDump(directory, *report, CrashServer::FormatCrashDump(*report, ExecutablePath(engine), maps));
        } else {
            Say("refused a malformed report: %s", error);
        }
        const uint8_t ack = CrashServer::ACK_BYTE;
        (void)!send(socketFd, &ack, sizeof(ack), MSG_DONTWAIT | MSG_NOSIGNAL);
    }

    int socketFd;
    std::string directory;
    pid_t engine;
};

int StatusOf(int waitStatus) {
    if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
    return 1;
}

// Signals sent with kill reach the engine through us: a terminal sends its keyboard signals to the whole
// foreground group, engine included, and passing those on as well would make them count twice. A
// hang-up of the terminal is sent to the session leader alone, which may be this program.
bool PassedOn(const signalfd_siginfo& info) {
    if (info.ssi_signo == static_cast<uint32_t>(SIGCHLD)) return false;
    if (info.ssi_signo == static_cast<uint32_t>(SIGHUP)) return true;
    int code = info.ssi_code;
    return code == SI_USER || code == SI_QUEUE || code == SI_TKILL;
}

// What the engine left us across the exec: ignored signals stay ignored and its mask stays in force.
// Ignoring SIGPIPE first also discards one already pending.
sigset_t ResetSignals() {
    signal(SIGPIPE, SIG_IGN);
    for (int number = 1; number < NSIG; number++) {
        if (number == SIGPIPE || number == SIGKILL || number == SIGSTOP) continue;
        signal(number, SIG_DFL);
    }
    sigset_t watched;
    sigfillset(&watched);
    for (int number : UNWATCHED_SIGNALS) sigdelset(&watched, number);
    sigaddset(&watched, SIGCHLD);
    sigprocmask(SIG_SETMASK, &watched, nullptr);
    return watched;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        Say("%s", USAGE);
        return 1;
    }
    std::optional<long> socketFd = ParseNumber(argv[1]);
    std::optional<long> enginePid = ParseNumber(argv[3]);
    if (!enginePid || *enginePid <= 0 || *enginePid > INT32_MAX) {
        Say("bad engine process id \"%s\"; %s", argv[3], USAGE);
        return 1;
    }
    const pid_t engine = static_cast<pid_t>(*enginePid);

    sigset_t signals = ResetSignals();
    int signalFd = signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
    if (signalFd == -1) {
        Say("could not watch signals: %s", std::strerror(errno));
        return 1;
    }

    struct stat st;
    int fd = -1;
    if (!socketFd || *socketFd > INT32_MAX || fstat(static_cast<int>(*socketFd), &st) != 0 || !S_ISSOCK(st.st_mode)) {
        // Still the engine's parent: wait for it, just without dumps.
        Say("bad socket descriptor \"%s\", no crash dumps will be written", argv[1]);
    } else {
        fd = static_cast<int>(*socketFd);
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    Server server(fd, argv[2], engine);

    for (;;) {
        // Checked before each wait: the engine may have ended before SIGCHLD was blocked.
        int waitStatus = 0;
        pid_t ended = waitpid(engine, &waitStatus, WNOHANG);
        if (ended == -1 && errno != EINTR) {
            Say("process %d is not a child of this process: %s", static_cast<int>(engine), std::strerror(errno));
            return 1;
        }
        if (ended == engine) {
            server.ReadMessages();
            return StatusOf(waitStatus);
        }

        pollfd waits[2] = {{signalFd, POLLIN, 0}, {server.Socket(), POLLIN, 0}};
        int count = poll(waits, server.Listening() ? 2 : 1, -1);
        if (count < 0 && errno != EINTR) {
            Say("poll failed: %s", std::strerror(errno));
            return 1;
        }
        if (server.Listening() && waits[1].revents) server.ReadMessages();
        signalfd_siginfo info;
        while (read(signalFd, &info, sizeof(info)) == static_cast<ssize_t>(sizeof(info))) {
            if (PassedOn(info)) kill(engine, static_cast<int>(info.ssi_signo));
        }
    }
}
