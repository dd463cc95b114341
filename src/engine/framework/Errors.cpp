/*
 * Turns failures into a DropErr exception or the end of the process. Drop throws while unwinding
 * is possible and drops stay infrequent, and otherwise hands over to Error, which logs, runs the
 * installed shutdown handler and leaves through OSExit. Crash signals and failed allocations enter
 * at Error too. The main-thread mark and the out-of-memory handler are set during static
 * initialisation.
 */
#include "framework/Errors.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include <sys/random.h>
#include <unistd.h>

#include "framework/Cvar.h"
#include "framework/Log.h"
#include "framework/RapidDrops.h"

namespace Sys {

constinit thread_local bool detail::onMainThread = false;

namespace {

// Marked by the thread that runs the static initialisers, which is the one that runs main.
struct MarkMainThread {
    // Priority 1000 runs this before ordinary static initialisers, so a drop in one of those
    // already counts as the main thread's.
    MarkMainThread() { detail::onMainThread = true; }
} markMainThread __attribute__((init_priority(1000)));

Cvar::Cvar<bool>& PedanticShutdownCvar() {
    static Cvar::Cvar<bool> cvar("common.pedanticShutdown", "run useless shutdown procedures before exit", 0, false);
    return cvar;
}

std::atomic<ShutdownHandler> shutdownHandler{nullptr};

struct StaticSetup {
    StaticSetup() {
        std::set_new_handler(OutOfMemoryHandler);
        PedanticShutdownCvar();
    }
} staticSetup;

RapidDrops rapidDrops;

int64_t MonotonicNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace

// The window runs from the previous drop, not from the start of the burst. A drop after a longer
// pause sets the count to 0, so LIMIT more may follow in quick succession and the next one returns
// true.
bool RapidDrops::Count(int64_t now) {
    if (now - lastDrop > WINDOW) {
        rapidCount = 0;
    } else if (++rapidCount > LIMIT) {
        return true;
    }
    lastDrop = now;
    return false;
}

void Drop(std::string_view message) {
    // Other threads end here, so rapidDrops is touched by the main thread alone and needs no lock.
    if (!OnMainThread()) Error(message);
    if (rapidDrops.Count(MonotonicNanoseconds())) Error(message);
    throw DropErr{true, std::string(message)};
}

void ResetRapidDrops() {
    rapidDrops = RapidDrops();
}

void Error(std::string_view message) {
    static std::atomic<bool> inError{false};
    // An error raised inside the shutdown handler comes back here and exits instead of recursing.
    if (inError.exchange(true)) _exit(-1);
    Log::defaultLogger.Warn(message);
    if (ShutdownHandler handler = shutdownHandler.load()) handler(true, message);
    else std::fflush(nullptr);
    OSExit(1);
}

void SetShutdownHandler(ShutdownHandler handler) {
    shutdownHandler.store(handler);
}

void OSExit(int status) {
    Log::exiting.store(true);
    if (PedanticShutdown()) std::exit(status);
    _exit(status);
}

bool PedanticShutdown() {
    return PedanticShutdownCvar().Get();
}

void CrashSignalHandler(int signal) {
    Error("Crashed with signal %d: %s", signal, strsignal(signal));
}

void OutOfMemoryHandler() {
    Error("Out of memory");
}

int Milliseconds() {
    using clock = std::chrono::steady_clock;
    static const clock::time_point base = clock::now();
    return static_cast<int>(std::chrono::duration_cast<std::chrono::nanoseconds>(clock::now() - base).count() / 1000000);
}

void GenRandomBytes(void* buffer, std::size_t size) {
    // One call may fill less than asked (big requests, signals): unfilled bytes must not pass for random ones.
    unsigned char* out = static_cast<unsigned char*>(buffer);
    while (size > 0) {
        ssize_t got = getrandom(out, size, GRND_NONBLOCK);
        if (got == -1 && errno == EINTR) continue;
        if (got == -1) Error("Failed getrandom syscall: %s", std::strerror(errno));
        out += got;
        size -= static_cast<std::size_t>(got);
    }
}

} // namespace Sys
