// Recoverable drops, fatal errors, process exit, and the clock and randomness services.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/Sprintf.h"

namespace Sys {

// A recoverable error: unwinds to the frame loop. Not a std::exception on purpose,
// so handlers catch it before standard exceptions.
struct DropErr {
    bool error;
    std::string message;
};

// Throws DropErr on the main thread; a drop elsewhere, or the fifth in a rapid burst (drops less than
// 100 ms apart), is fatal.
[[noreturn]] void Drop(std::string_view message);
template <typename Arg, typename... Args> [[noreturn]] void Drop(const char* format, const Arg& arg, const Args&... args) {
    Drop(std::string_view(Str::Sprintf(format, arg, args...)));
}

// For tests and fuzzing, which drop on purpose many times a second: forgets the drops so far, so that
// the next one starts a burst of its own. The engine itself never calls it.
void ResetRapidDrops();

// Logs the message, shuts the engine down and exits with status 1; a second fatal error exits 255 at once.
[[noreturn]] void Error(std::string_view message);
template <typename Arg, typename... Args> [[noreturn]] void Error(const char* format, const Arg& arg, const Args&... args) {
    Error(std::string_view(Str::Sprintf(format, arg, args...)));
}

// The orderly shutdown Error runs before exiting (the application installs Sys::Shutdown here).
using ShutdownHandler = void (*)(bool error, std::string_view message);
void SetShutdownHandler(ShutdownHandler handler);

// Ends the process: through exit with common.pedanticShutdown on, _exit otherwise.
// From then on no log line is dispatched.
[[noreturn]] void OSExit(int status);
// The value of common.pedanticShutdown ("run useless shutdown procedures before exit").
bool PedanticShutdown();

// Crash signals and memory exhaustion become fatal errors.
[[noreturn]] void CrashSignalHandler(int signal);
[[noreturn]] void OutOfMemoryHandler();

// Milliseconds of the monotonic clock since the first call (which returns 0).
int Milliseconds();

// Fills the buffer from the operating system's random source; failure is fatal.
void GenRandomBytes(void* buffer, std::size_t size);

namespace detail {
// True on the thread that ran the static initialisers, which is the one that runs main.
extern constinit thread_local bool onMainThread;
}
// Inline: the command and cvar paths ask on every line of a script.
inline bool OnMainThread() {
    return detail::onMainThread;
}

} // namespace Sys
