// Start-up and orderly shutdown of the process.
#pragma once

#include <string>
#include <string_view>

#include <sys/types.h>

#include "application/CommandLine.h"

namespace Sys {

// The body of main: start-up, then one frame after another for ever; a drop that escapes a frame
// is logged and handed to the application. Never returns.
[[noreturn]] void Main(int argc, char** argv);

// The whole start-up; returns when the first frame may run. Ends the process itself after
// "--help", "--version"; fatal conditions go through Sys::Error.
void Init(int argc, char** argv);

// Sets the cvar with the ordinary set when the command line gave it a value; the entry stays.
void SetCvarFromCommandLine(const std::string& name, const CmdlineArgs& args);

// Blocks the quit signals for this thread; they stay pending until the quit-signal thread runs.
void BlockQuitSignals();
// Blocks the quit signals for this thread (and so for every thread created later) and starts the
// detached quit-signal thread, the only one that receives them; fatal when the thread cannot start.
void StartSignalThread();
// Around the crash server's fork: from the first call on, a quit signal is kept for the engine instead
// of asking for "quit" in the process that will become the crash server; the second, in that process
// after the fork, sends what was kept (and what comes later) to the engine.
void HoldQuitSignalsForFork();
void HandQuitSignalsTo(pid_t engine);
// When the fork failed: quit signals are this process's again, the one kept included.
void ReleaseQuitSignals();
// Body of the quit-signal thread; never returns.
[[noreturn]] void SignalThread();
// Installed for the quit signals on that thread only.
void SignalHandler(int signal);

// Tears the engine down in order and returns; the caller ends the process.
void Shutdown(bool error, std::string_view message);

} // namespace Sys
