#include "application/CrashServerReporter.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <ctime>

#include <execinfo.h>
#include <poll.h>
#include <sys/socket.h>
#include <ucontext.h>
#include <unistd.h>

#include "common/CrashReport.h"
#include "framework/Errors.h"

namespace Sys {

namespace {

constexpr int CRASH_SIGNALS[] = {SIGILL, SIGFPE, SIGSEGV, SIGABRT, SIGBUS, SIGTRAP};
// Long enough for the server to read our memory maps and write the dump, short enough not to hang.
constexpr int ACK_TIMEOUT_MS = 5000;
// Room for the handler and the whole fatal path after it, so a stack overflow is still reported.
constexpr size_t ALT_STACK_SIZE = 256 * 1024;

std::atomic<int> reportFd{-1};
std::atomic<bool> reported{false};
alignas(16) char altStack[ALT_STACK_SIZE];

uint64_t ProgramCounter(const void* context) {
    const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
    return static_cast<uint64_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return uc->uc_mcontext.pc;
#else
    (void)uc;
    return 0;
#endif
}

// Everything here is async-signal-safe: plain stores, getpid, gettid, clock_gettime, backtrace (its
// unwinder is loaded at install time), send and poll.
void SendReport(int fd, int signal, const siginfo_t* info, const void* context) {
    CrashServer::CrashReport report;
    __builtin_memset(&report, 0, sizeof(report));
    report.magic = CrashServer::REPORT_MAGIC;
    report.version = CrashServer::REPORT_VERSION;
    report.signal = signal;
    report.code = info ? info->si_code : 0;
    report.faultAddress = info ? reinterpret_cast<uintptr_t>(info->si_addr) : 0;
    report.programCounter = context ? ProgramCounter(context) : 0;
    report.processId = getpid();
    report.threadId = gettid();
    timespec now = {};
    clock_gettime(CLOCK_REALTIME, &now);
    report.timeSeconds = now.tv_sec;
    report.timeNanoseconds = now.tv_nsec;

    // The innermost frames are this handler and the signal trampoline; start at the faulting one.
    void* frames[CrashServer::MAX_STACK_FRAMES + 8];
    int count = backtrace(frames, static_cast<int>(sizeof(frames) / sizeof(frames[0])));
    int first = 0;
    for (int i = 0; i < count; i++) {
        if (reinterpret_cast<uintptr_t>(frames[i]) == report.programCounter) {
            first = i;
            break;
        }
    }
    for (int i = first; i < count && report.frameCount < CrashServer::MAX_STACK_FRAMES; i++) {
        report.frames[report.frameCount++] = reinterpret_cast<uintptr_t>(frames[i]);
    }

    if (send(fd, &report, sizeof(report), MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof(report))) return;
    pollfd waiting = {fd, POLLIN, 0};
    int ready;
    do {
        ready = poll(&waiting, 1, ACK_TIMEOUT_MS);
    } while (ready == -1 && errno == EINTR);
    if (ready == 1 && (waiting.revents & POLLIN)) {
        uint8_t ack;
        (void)!recv(fd, &ack, sizeof(ack), MSG_DONTWAIT);
    }
}

void CrashReportHandler(int signal, siginfo_t* info, void* context) {
    int savedErrno = errno;
    int fd = reportFd.load();
    // One report per process: a second crashing thread goes straight on to the fatal path.
    if (fd >= 0 && !reported.exchange(true)) SendReport(fd, signal, info, context);
    errno = savedErrno;
    CrashSignalHandler(signal);
}

void InstallHandlers() {
    stack_t stack = {};
    stack.ss_sp = altStack;
    stack.ss_size = sizeof(altStack);
    sigaltstack(&stack, nullptr);

    struct sigaction action = {};
    action.sa_sigaction = CrashReportHandler;
    sigemptyset(&action.sa_mask);
    // As for the plain crash handlers: the default action comes back on delivery, so the fatal path
    // cannot recurse.
    action.sa_flags = SA_SIGINFO | SA_RESETHAND | SA_NODEFER | SA_ONSTACK;
    for (int signal : CRASH_SIGNALS) sigaction(signal, &action, nullptr);
}

} // namespace

void InstallCrashReporter(int fd) {
    // backtrace loads its unwinder on first use, which must not happen inside a signal handler.
    void* warmUp[1];
    backtrace(warmUp, 1);
    int previous = reportFd.exchange(fd);
    if (previous >= 0) close(previous);
    InstallHandlers();
}

} // namespace Sys
