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

// Around the crash server's fork: the process that forks becomes the crash server at its exec, which
// ends this thread, so a signal it took then would be lost. Asked to hold, the thread blocks the quit
// signals for good: those that come later stay pending through the exec and the crash server passes
// them on. A handler already under way (its "quit" is copied into the engine) counts as holding.
constexpr int TAKING = 0;
constexpr int HOLDING = 1;
constexpr int HANDLING = 2;
// Ints: their waits are plain futex waits, which a handler interrupting them does not disturb.
std::atomic<int> holdRequested{0};
std::atomic<int> threadState{TAKING};
std::atomic<int> handlersBusy{0};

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

    // The fork waits until the "quit" is in the buffer it copies.
    handlersBusy.fetch_add(1);
    int taking = TAKING;
    threadState.compare_exchange_strong(taking, HANDLING);
    threadState.notify_all();
    Cmd::BufferUrgentCommandText("quit");
    handlersBusy.fetch_sub(1);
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
    holdRequested.wait(0);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    int taking = TAKING;
    threadState.compare_exchange_strong(taking, HOLDING);
    threadState.notify_all();
    for (;;) SleepFully(std::chrono::seconds(1000000));
}

void BlockQuitSignals() {
    sigset_t set = QuitSignalSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void HoldQuitSignalsForFork() {
    holdRequested.store(1);
    holdRequested.notify_all();
    threadState.wait(TAKING);
    while (handlersBusy.load() != 0) std::this_thread::yield();
}

void StartSignalThread() {
    BlockQuitSignals();
    // The engine after the fork (or a process whose fork failed) starts a thread that takes them again.
    holdRequested.store(0);
    threadState.store(TAKING);
    handlersBusy.store(0);
    signalThreadReady.store(false);
    try {
        std::thread(SignalThread).detach();
    } catch (const std::system_error& error) {
        Error(THREAD_FAILED, error.what());
    }
    signalThreadReady.wait(false);
}

} // namespace Sys
