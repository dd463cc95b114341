// The quit signals: the first asks for "quit" through the command buffer, a further one forces a fatal
// shutdown, and one after the forced shutdown's deadline ends the process at once.
#include "application/System.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <optional>
#include <system_error>
#include <thread>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include "framework/CommandSystem.h"
#include "framework/Errors.h"

namespace Sys {

namespace {

constexpr int QUIT_SIGNALS[] = {SIGTERM, SIGINT, SIGQUIT, SIGPIPE, SIGHUP};
constexpr const char FORCED_SHUTDOWN[] = "Forcing shutdown from signal: %s";
constexpr const char THREAD_FAILED[] = "Could not create signal handling thread: %s";
constexpr std::chrono::seconds POLITE_WAIT{2};
constexpr std::chrono::seconds FORCED_DEADLINE{1};

// Set by the thread once it handles the signals; start-up waits for it, so that the crash server's fork
// never copies a half-started thread (the runtime's locks it may hold would stay locked in the engine).
std::atomic<bool> signalThreadReady{false};

sigset_t QuitSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : QUIT_SIGNALS) sigaddset(&set, signal);
    return set;
}

// Sleeps the whole time even when a signal interrupts the sleep.
void SleepFully(std::chrono::seconds duration) {
    timespec remaining{static_cast<time_t>(duration.count()), 0};
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}

} // namespace

void SignalHandler(int signal) {
    static std::optional<std::chrono::steady_clock::time_point> deadline;
    if (deadline) {
        if (std::chrono::steady_clock::now() < *deadline) return;
        _exit(255);
    }

    Cmd::BufferCommandText("quit");
    SleepFully(POLITE_WAIT);

    // The quit signals stay blocked while the handler runs, so one that came meanwhile is taken at once.
    sigset_t set = QuitSignalSet();
    int next = signal;
    sigwait(&set, &next);

    deadline = std::chrono::steady_clock::now() + FORCED_DEADLINE;
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    Error(FORCED_SHUTDOWN, strsignal(next));
}

void SignalThread() {
    struct sigaction action = {};
    action.sa_handler = SignalHandler;
    sigfillset(&action.sa_mask);
    action.sa_flags = 0;
    for (int signal : QUIT_SIGNALS) sigaction(signal, &action, nullptr);

    // Ready before the first signal can arrive: a handler that ran first would wait for a second
    // signal while start-up waits for this flag.
    signalThreadReady.store(true);
    signalThreadReady.notify_all();
    sigset_t set = QuitSignalSet();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    for (;;) SleepFully(std::chrono::seconds(1000000));
}

void StartSignalThread() {
    sigset_t set = QuitSignalSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    signalThreadReady.store(false);
    try {
        std::thread(SignalThread).detach();
    } catch (const std::system_error& error) {
        Error(THREAD_FAILED, error.what());
    }
    signalThreadReady.wait(false);
}

} // namespace Sys
