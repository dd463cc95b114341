// Crash dumps written out of process: the engine forks, the parent becomes "crash_server" and the
// engine goes on in the child, sending a report over a socket pair when it crashes.
#pragma once

#include <string>

namespace Sys {

// "crashdump/" below the home path (ends with '/'); module crash dumps go there as well.
std::string CrashDumpPath();

// Socket pair, fork, and exec of "crash_server" from the library path in the parent. Returns true in the
// engine (the child, a new process with only the calling thread) with the crash reporter installed, false
// after a warning when the server could not be started (the engine then runs without crash dumps). In the
// parent it never returns: it becomes the crash server, or prints "Failed to exec crash_server" and exits 1.
bool StartCrashServer();

// At start-up, once the log file is open: creates the crash dump directory and, with common.breakpad.enabled on, starts the
// crash server. True only when StartCrashServer returned true: the caller then starts the quit-signal
// thread again, since the fork left this process without it.
bool InitCrashServer();

} // namespace Sys
