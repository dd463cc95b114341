// One engine per home path: the lock file, the socket through which a second start forwards its
// commands, and the thread that turns forwarded text into command-buffer text.
#pragma once

#include <string>

namespace Sys {

struct SingletonPaths {
    std::string directory;  // $TMPDIR (or /tmp) joined with ".ashgrove<suffix>-<MD5 of the home path>"
    std::string socket;     // directory joined with "socket"
    std::string lockFile;   // "lock<suffix>", relative to the home path
};

// The paths for a resolved home path and the traits' uniqueHomepathSuffix.
SingletonPaths GetSingletonPaths(const std::string& homePath, const std::string& uniqueHomepathSuffix);

// At start-up, right after FS::Initialize: when an instance listens for this home path, forwards commands
// to it and ends the process (status 0; 1 when the text could not be sent whole). Otherwise takes the lock
// and creates the listening socket. Every failure there (held lock, untrusted instance directory, socket
// path too long, socket calls) is fatal through Sys::Error.
void SingleInstanceCheck(const std::string& commands, const std::string& uniqueHomepathSuffix);

// At start-up, after the crash server: serves the listening socket on a detached thread; fatal when it cannot be created.
void StartSingletonSocketThread();

// Thread body: accepts one connection after another until accept fails.
void SingletonSocketThread();
// Reads one connection to its end and appends its text to the command buffer.
void ReadSingletonConnection(int fd);

// Shutdown: removes the socket, its directory and the lock file when this process owns them; never fails.
void RemoveSingleInstanceFiles();

} // namespace Sys
