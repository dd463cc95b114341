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
// Before the crash server's fork: makes the quit-signal thread stop taking the quit signals, so that
// those that come from then on stay pending through the fork and the exec (the crash server passes
// them on to the engine); returns once it holds them, or once a signal it took has asked for "quit".
void HoldQuitSignalsForFork();
// Body of the quit-signal thread; never returns.
[[noreturn]] void SignalThread();
// Installed for the quit signals on that thread only.
void SignalHandler(int signal);

// Tears the engine down in order and returns; the caller ends the process.
void Shutdown(bool error, std::string_view message);

} // namespace Sys
