// Internal to the application folder: the engine's half of the crash-report channel.
#pragma once

namespace Sys {

// Installs the crash-signal handlers that send a report on the client end of the crash server's socket
// pair (taking ownership of fd), wait for the acknowledgement and then take the ordinary fatal path
// ("Crashed with signal %d: %s"). A previous reporter's channel is closed first.
void InstallCrashReporter(int fd);

} // namespace Sys
