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

// Around the crash server's fork: the process that forks becomes the crash server at its exec, and a
// "quit" buffered there would be lost with it. While deferring, the handler keeps the signal for the
// engine instead, and sends it on once the engine's process id is known; exactly one of the handler
// and the forking thread sends it (whoever takes it from deferredSignal).
std::atomic<bool> deferring{false};
std::atomic<int> handlersBusy{0};
std::atomic<int> deferredSignal{0};
std::atomic<pid_t> handOverTo{0};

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

    // Counted before the check, so that a fork waiting for busy handlers and a handler checking for a
    // fork cannot both go ahead.
    handlersBusy.fetch_add(1);
    if (deferring.load()) {
        deferredSignal.store(signal);
        pid_t engine = handOverTo.load();
        if (engine != 0 && deferredSignal.exchange(0) != 0) kill(engine, signal);
        handlersBusy.fetch_sub(1);
        return;
    }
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
    for (;;) SleepFully(std::chrono::seconds(1000000));
}

void BlockQuitSignals() {
    sigset_t set = QuitSignalSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void HoldQuitSignalsForFork() {
    deferring.store(true);
    // A handler already past the check finishes its "quit" before the fork copies the buffer.
    while (handlersBusy.load() != 0) std::this_thread::yield();
}

void HandQuitSignalsTo(pid_t engine) {
    handOverTo.store(engine);
    if (int signal = deferredSignal.exchange(0)) kill(engine, signal);
}

void ReleaseQuitSignals() {
    deferring.store(false);
    if (int signal = deferredSignal.exchange(0)) kill(getpid(), signal);
}

void StartSignalThread() {
    BlockQuitSignals();
    // The engine after the fork: what its parent held back is the parent's to pass on.
    deferring.store(false);
    deferredSignal.store(0);
    handOverTo.store(0);
    signalThreadReady.store(false);
    try {
        std::thread(SignalThread).detach();
    } catch (const std::system_error& error) {
        Error(THREAD_FAILED, error.what());
    }
    signalThreadReady.wait(false);
}

} // namespace Sys
