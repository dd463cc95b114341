// Start-up and orderly shutdown of the process.
#pragma once

#include <string>
#include <string_view>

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

// Tears the engine down in order and returns; the caller ends the process.
void Shutdown(bool error, std::string_view message);

} // namespace Sys
